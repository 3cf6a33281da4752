#pragma once
#include <QByteArray>
#include <QString>

#include <sys/stat.h>

// The files the monitor reads and writes as it runs (settings, Estado.ini, the log history,
// payload files) are ordinary files. One that is a device or a pipe (a link to /dev/zero or
// /dev/full, a FIFO) would block an open for ever, never end a read, or swallow every write:
// such a file is refused with the reason, and nothing is read from or written to it. A link to
// an ordinary file is followed as ever.
class TArquivoRegular {
  public:
    TArquivoRegular() = delete;

    // Largest settings or state file read; the real ones are a few KiB.
    static constexpr qint64 LIMITE_LEITURA = 1024 * 1024;

    struct TLeitura {
        bool existe = false; // false: nothing at that path (or a link to nothing)
        QByteArray bytes;    // the whole file, when problema is empty
        QString problema;    // why it was not read; empty when it was
    };
    // The whole file at ACaminho, of at most LIMITE_LEITURA bytes. Opened without blocking, so a
    // FIFO cannot hold the caller; checked on the opened file, so nothing swapped in between
    // the check and the read is read.
    static TLeitura le(const QString& ACaminho);

    // Why a file of this kind is not an ordinary file ("não é um arquivo comum (é um pipe)");
    // empty for an ordinary file.
    static QString problemaDoTipo(mode_t AModo);
    // The same for what ACaminho leads to; empty when it is an ordinary file or nothing is there.
    static QString problema(const QString& ACaminho);

    // Opens ACaminho for appending, creating it when missing; refuses anything but an ordinary
    // file. Returns the descriptor, or -1 with the reason in AProblema.
    static int abreParaAcrescentar(const QString& ACaminho, QString* AProblema);

    // Writes ABytes to a new file beside ACaminho, flushes it to the disk and renames it over
    // ACaminho, so a crash or a full disk leaves either the old file or the new one, never a
    // truncated or empty one. A link is replaced where it leads, so the link stays; an existing
    // file keeps its owner and permissions (owner only with ASomenteDono). Returns the reason
    // of a failure, or an empty text.
    static QString substitui(const QString& ACaminho, const QByteArray& ABytes, bool ASomenteDono = false);
};
