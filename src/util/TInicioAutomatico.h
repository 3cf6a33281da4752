#pragma once
#include <QString>

// Start at login: the desktop entry norvalis.desktop in the user's autostart
// folder ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart), as desktops
// that follow the XDG autostart rules read it.
class TInicioAutomatico {
  public:
    TInicioAutomatico() = delete;

    static QString arquivo();
    static bool instalado();
    // Writes the entry that starts AExecutavel, with --config-dir AConfigDir
    // when that is not empty. Raises Exception when the file cannot be written.
    static void instala(const QString& AExecutavel, const QString& AConfigDir);
    // Removes the entry; raises Exception when it stays.
    static void remove();
    // An argument of the Exec key, quoted as desktop entries require.
    static QString argumentoExec(const QString& AArgumento);
};
