/*
 * Manages the login autostart entry. arquivo computes its path, instala writes a desktop entry
 * whose Exec line quotes the executable and the optional config folder through argumentoExec,
 * remove deletes it, and instalado only checks that the file exists. Every call recomputes the
 * path, so a change to XDG_CONFIG_HOME between calls changes which file is read or written.
 */
#include "util/TInicioAutomatico.h"
#include "util/Exception.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QString TInicioAutomatico::arquivo() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is treated as unset, and the path falls back to the home folder.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/autostart/norvalis.desktop");
}

bool TInicioAutomatico::instalado() {
    return QFile::exists(arquivo());
}

QString TInicioAutomatico::argumentoExec(const QString& AArgumento) {
    QString a;
    for (const QChar c : AArgumento) {
        // Inside the double quotes of an Exec argument, these four characters take a backslash.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            a += QLatin1Char('\\');
        a += c;
    }
    // Inside a desktop entry '%' starts a field code and '\' is itself escaped
    // once more by the string rules of the file.
    a.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // The doubling runs after the first pass, so the backslashes added there are doubled too: a
    // path a\b is written as "a\\\\b".
    a.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QLatin1Char('"') + a + QLatin1Char('"');
}

void TInicioAutomatico::instala(const QString& AExecutavel, const QString& AConfigDir) {
    QString exec = argumentoExec(AExecutavel);
    if (!AConfigDir.isEmpty())
        exec += QStringLiteral(" --config-dir ") + argumentoExec(AConfigDir);
    // TryExec: a desktop skips the entry once the program is gone, instead of
    // failing at every login. Its value is a plain string of the file format.
    QString tryExec = AExecutavel;
    // Backslashes are doubled before newlines become \n, so the backslash of the added \n is not
    // doubled again.
    tryExec.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    tryExec.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    // One arg call with two strings fills both placeholders in a single pass, so a %1 inside the
    // executable path is not replaced a second time.
    const QString texto = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Norvalis\n"
                                         "Comment=Monitor de vendas Norvalis\n"
                                         "TryExec=%2\n"
                                         "Exec=%1\n"
                                         "Icon=norvalis\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(exec, tryExec);
    const QString caminho = arquivo();
    QDir().mkpath(QFileInfo(caminho).absolutePath());
    // QSaveFile replaces the entry only on commit, so a failed write leaves any previous entry
    // untouched.
    QSaveFile f(caminho);
    const QByteArray bytes = texto.toUtf8();
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw Exception(QStringLiteral("Não foi possível gravar ") + caminho + QStringLiteral(": ") +
                        f.errorString());
}

void TInicioAutomatico::remove() {
    const QString caminho = arquivo();
    // A missing entry is not an error; remove raises only when the file exists and cannot be
    // deleted.
    if (QFile::exists(caminho) && !QFile::remove(caminho))
        throw Exception(QStringLiteral("Não foi possível remover ") + caminho);
}
