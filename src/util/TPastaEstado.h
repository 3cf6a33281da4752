#pragma once
#include <QString>

// Where the monitor keeps what it writes as it runs (Estado.ini, the daily
// logs/ and payload files), apart from the settings it reads:
//   1. --state-dir DIR, else NORVALIS_STATE_DIR;
//   2. systemd's $STATE_DIRECTORY (StateDirectory= of the unit; its first entry);
//   3. the system service's settings read by root or a member of their group:
//      the service's own state (ServicoSistema), so they see what it did;
//   4. an installed copy: $XDG_STATE_HOME/norvalis, by default ~/.local/state/norvalis;
//   5. a copy unpacked into a folder of its own: the settings folder, as ever.
// Asking never creates the folder: writers call garante() first.
class TPastaEstado {
  public:
    TPastaEstado() = delete;

    // The folder, absolute, with a trailing '/'.
    static QString pasta();
    // Replaces the folder for this process (--state-dir); an empty text restores the rule.
    static void setPasta(const QString& APasta);
    // pasta() + ANome.
    static QString caminho(const QString& ANome);
    // The file to read ANome from: in the state folder, or, while a state of an
    // earlier version has not been moved yet, the one in the settings folder.
    static QString caminhoLeitura(const QString& ANome);
    // Creates the folder (owner only) when missing; false when it cannot be made.
    static bool garante();
    // A file or folder that root made or rewrote in a folder of another user (the
    // service's state, written by an administrator's --reenviar or --sync-once)
    // takes that folder's owner and group, so its user can still rewrite and
    // remove it. Does nothing for any other process; never raises.
    static void adotaDono(const QString& ACaminho);

    // A state left in the settings folder by an earlier version (Estado.ini,
    // logs/) is moved into the state folder, once: nothing happens when both
    // folders are the same or the state folder already has its own Estado.ini.
    // A file that cannot be removed from the settings folder (read-only /etc)
    // stays there, copied. Returns what was moved, for the log; never raises.
    static QStringList migraDaConfiguracao();
};
