#include "app/TTema.h"
#include <QApplication>
#include <QFile>
#include <QStyleFactory>

// The pictures and style sheets live in this static library's resource; nothing
// else references it, so it is registered explicitly before first use.
static void registraRecursos() {
    static const bool feito = [] {
        Q_INIT_RESOURCE(app);
        return true;
    }();
    Q_UNUSED(feito);
}

namespace TTema {

bool aplicaEstilo(const QString& nome) {
    struct Estilo {
        const char* nome;
        const char* folha;
    };
    static constexpr Estilo ESTILOS[] = {
        {"Windows10 SlateGray", ":/norvalis/estilos/windows10-slategray.qss"},
    };
    registraRecursos();
    for (const Estilo& e : ESTILOS) {
        if (nome != QLatin1String(e.nome))
            continue;
        QFile f(QString::fromLatin1(e.folha));
        if (!f.open(QIODevice::ReadOnly))
            return false;
        // Fusion draws the same on every desktop; the sheet only paints over it.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        // With a style sheet in place fonts no longer flow from a window to its
        // controls, so the window font becomes the application's.
        QApplication::setFont(fonteJanela());
        qApp->setStyleSheet(QString::fromUtf8(f.readAll()));
        return true;
    }
    return false;
}

QIcon imagemMensagem(int indice) {
    registraRecursos();
    return QIcon(QStringLiteral(":/norvalis/mensagem/%1.svg").arg(indice));
}

QFont fonteMonoespacada() {
    QFont f;
    f.setFamilies({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
                   QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Monospace")});
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    return f;
}

QFont fonteJanela() {
    QFont f;
    f.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    f.setStyleHint(QFont::SansSerif);
    f.setPointSize(8);
    return f;
}

QIcon imagemBotao(int indice) {
    registraRecursos();
    return QIcon(QStringLiteral(":/norvalis/botoes/%1.svg").arg(indice));
}

QIcon iconePrograma() {
    registraRecursos();
    return QIcon(QStringLiteral(":/norvalis/norvalis.svg"));
}

QString caminhoLogo() {
    registraRecursos();
    return QStringLiteral(":/norvalis/logo.svg");
}

} // namespace TTema
