// The system helpers that need widgets: the item lookup by attached text and
// the folder browser.
#include "AppTestSupport.h"
#include "app/THelperSystemUI.h"
#include "util/Exception.h"
#include <QComboBox>
#include <QFileDialog>
#include <QTemporaryDir>

namespace {

// Items are added with doAdicionaItem, caption first and attached text second. doIndexOfStr
// compares only the attached text, case-sensitively, and returns the index of the first match, or
// -1 when nothing matches; that includes a search on an empty list.
TEST(IndexOfStr, ComparaOTextoAnexadoNaoALegenda) {
    QComboBox cb;
    EXPECT_EQ(THelperSystemUI::doIndexOfStr(&cb, QStringLiteral("x")), -1); // empty list
    THelperSystemUI::doAdicionaItem(&cb, QStringLiteral("PostgreSQL"), QStringLiteral("PG"));
    THelperSystemUI::doAdicionaItem(&cb, QStringLiteral("Firebird"), QStringLiteral("FB"));
    THelperSystemUI::doAdicionaItem(&cb, QStringLiteral("FB"), QStringLiteral("fb"));
    THelperSystemUI::doAdicionaItem(&cb, QStringLiteral("Outro Firebird"), QStringLiteral("FB"));

    const struct {
        const char* procurado;
        int indice;
    } casos[] = {
        {"PG", 0},        {"FB", 1}, // the first of two, not the item whose caption is "FB"
        {"fb", 2},                   // case counts
        {"Firebird", -1},            // captions are not compared
        {"", -1},
    };
    // "FB" is attached to items 1 and 3, and the expected 1 shows the search stops at the first
    // match. Streaming the searched text names the failing case.
    for (const auto& c : casos)
        EXPECT_EQ(THelperSystemUI::doIndexOfStr(&cb, QString::fromUtf8(c.procurado)), c.indice)
            << c.procurado;
}

// An item added directly with addItem carries no attached text. A match found before reaching it
// (index 0) returns normally, but a search that reaches it throws Exception instead of returning
// -1.
TEST(IndexOfStr, ItemSemTextoAnexadoEErro) {
    QComboBox cb;
    THelperSystemUI::doAdicionaItem(&cb, QStringLiteral("A"), QStringLiteral("a"));
    cb.addItem(QStringLiteral("sem objeto"));
    EXPECT_EQ(THelperSystemUI::doIndexOfStr(&cb, QStringLiteral("a")), 0);
    EXPECT_THROW(THelperSystemUI::doIndexOfStr(&cb, QStringLiteral("b")), Exception);
}

// This runs twice, once accepting with the temporary folder chosen and once rejecting. The handler
// is registered before doSelecionaDiretorio opens the dialog, so it acts on that QFileDialog and
// also captures its title.
TEST(SelecionaDiretorio, DevolveAPastaEscolhidaOuVazio) {
    QTemporaryDir pasta;
    ASSERT_TRUE(pasta.isValid());
    for (const bool confirma : {true, false}) {
        QString prompt;
        apptest::quandoModal<QFileDialog>([&](QFileDialog* d) {
            prompt = d->windowTitle();
            if (confirma) {
                d->setDirectory(pasta.path());
                // The directory and the selection both point at the folder itself, so accepting
                // returns that folder and not an entry inside it.
                d->selectFile(pasta.path());
                QMetaObject::invokeMethod(d, "accept");
            } else {
                d->reject();
            }
        });
        const QString escolhida = THelperSystemUI::doSelecionaDiretorio();
        EXPECT_EQ(prompt, QStringLiteral("Selecione o diretório onde serão gravados os XMLs:"));
        // A rejected dialog must yield an empty QString, not the folder.
        EXPECT_EQ(escolhida, confirma ? pasta.path() : QString());
    }
}

} // namespace
