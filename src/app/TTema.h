#pragma once
#include <QFont>
#include <QIcon>
#include <QString>

// The program's looks: its named visual styles, fonts and pictures.
namespace TTema {

inline const QString ESTILO_PADRAO = QStringLiteral("Windows10 SlateGray");

// Applies a named visual style to the running application; false (and nothing
// changed) for a name the program does not know.
bool aplicaEstilo(const QString& nome);

// "Courier New" where installed, else the system's fixed-width face.
QFont fonteMonoespacada();
// The main window's "Tahoma" 8 points, with a close substitute elsewhere.
QFont fonteJanela();

// The main window's image list: five 48 x 48 button images.
inline constexpr int QTDE_IMAGENS = 5;
QIcon imagemBotao(int indice);
QIcon iconePrograma();
// The message window's pictures: 0 attention, 1 cancel, 2 ok, 3 high priority, 4 help.
QIcon imagemMensagem(int indice);
QString caminhoLogo();

} // namespace TTema
