#pragma once
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QString>
#include <functional>

// The activity log kept on disk: every line is appended, with its date and
// time, to logs/norvalis-YYYY-MM-DD.log in the state folder (TPastaEstado), one file per
// day; files older than the retention (the monitor key DIAS_LOG, default
// 14 days) are removed when a new day's file is opened. The screen log is
// emptied at every run; this one keeps last night's error. Thread-safe.
class TLogHistorico {
  public:
    using TRelogio = std::function<QDateTime()>;

    // An empty folder means pastaPadrao(); an empty clock the system clock.
    explicit TLogHistorico(const QString& APasta = QString(), TRelogio ARelogio = {});

    // Appends AValue; a text with line breaks becomes several lines, each
    // with the time. A file that cannot be written is skipped: the monitor
    // must go on without its history. The first failure, and the first
    // success after failures, are told to the notice callback.
    void registra(const QString& AValue);
    // Receives one line on the first write failure (with its cause) and one when
    // writing works again. Called without the history's lock held, so it may
    // itself call registra.
    void defineAviso(std::function<void(const QString&)> AAviso) { fAviso = std::move(AAviso); }

    QString pasta() const { return fPasta; }
    // The file of a day.
    QString arquivo(const QDate& ADia) const;

    static QString pastaPadrao(); // TPastaEstado::caminho("logs")
    static int diasRetencao();    // DIAS_LOG, at least 1

  private:
    // An empty text when the day's file was opened, else the reason.
    QString abreDia(const QDate& ADia);
    void removeAntigos(const QDate& AHoje);
    // The notice owed for this outcome of a write, if any (lock held).
    QString notaResultado(const QString& AFalha);

    QString fPasta;
    TRelogio fRelogio;
    QMutex fMutex;
    QDate fDia;
    QFile fArquivo;
    bool fFalhando = false;
    std::function<void(const QString&)> fAviso;
};
