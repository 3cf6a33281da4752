#pragma once
#include "util/THelperSystem.h"
#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace apptest {

// Processes events until cond holds or the time is up; returns cond().
inline bool aguarda(const std::function<bool()>& cond, int ms = 20000) {
    QDeadlineTimer prazo(ms);
    while (!cond()) {
        if (prazo.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        // Outside a running event loop deleteLater() waits for this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Once a modal window of type W opens, hands it to fn (from the event loop).
template <class W> void quandoModal(std::function<void(W*)> fn) {
    auto* t = new QTimer();
    t->setInterval(10);
    QObject::connect(t, &QTimer::timeout, [t, fn] {
        if (auto* w = qobject_cast<W*>(QApplication::activeModalWidget())) {
            t->stop();
            t->deleteLater();
            fn(w);
        }
    });
    t->start();
}

// What a message box said, and closes it with the button of the given text
// (or its default/escape button).
struct Caixa {
    QString texto;
    QMessageBox::Icon icone = QMessageBox::NoIcon;
    QStringList botoes;
};

inline void responde(QMessageBox* box, Caixa* out, const QString& botao = QString()) {
    out->texto = box->text();
    out->icone = box->icon();
    for (QAbstractButton* b : box->buttons())
        out->botoes.append(b->text());
    for (QAbstractButton* b : box->buttons())
        if (botao.isEmpty() || b->text() == botao) {
            b->click();
            return;
        }
}

// Answers every message box that opens while it lives, keeping what each said.
class ColetorCaixas {
  public:
    explicit ColetorCaixas(QString botao = QString()) : fBotao(std::move(botao)) {
        fTimer.setInterval(5);
        QObject::connect(&fTimer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box == fUltima)
                return;
            fUltima = box;
            Caixa c;
            // Answered from the event loop, not from inside this tick.
            QTimer::singleShot(0, box, [this, box, c]() mutable {
                responde(box, &c, fBotao);
                caixas.append(c);
            });
        });
        fTimer.start();
    }
    QList<Caixa> caixas;

  private:
    QString fBotao;
    QTimer fTimer;
    QPointer<QMessageBox> fUltima;
};

// A fresh settings folder for the process under test.
class PastaConfig : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fDir.isValid());
        THelperSystem::setSettingsDir(fDir.path());
    }
    void TearDown() override { THelperSystem::setSettingsDir(QString()); }

    QString caminho(const QString& nome = QStringLiteral("Config.ini")) const { return fDir.filePath(nome); }
    void grava(const QByteArray& bytes, const QString& nome = QStringLiteral("Config.ini")) const {
        QFile f(caminho(nome));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QString le(const QString& secao, const QString& chave) const {
        return THelperSystem::LeString(QString(), secao, chave, QStringLiteral("<ausente>"));
    }

    QTemporaryDir fDir;
};

} // namespace apptest
