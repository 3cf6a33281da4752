#pragma once
#include <QString>
#include <QStringList>
#include <vector>

// The named markers (":NOME") of a statement text. Both access layers bind by
// position: parameter i of the caller's list goes to the i-th distinct name, in
// the order of first appearance, whatever the names are. A name used twice
// takes the same value at both places.
//
// Text inside quotes, comments and PostgreSQL dollar quotes is left alone, and
// "::" (PostgreSQL cast) is not a marker.
class TMarcadoresSQL {
  public:
    enum class TEstilo {
        Interrogacao, // "?" at every occurrence (Qt SQL, Firebird, SQLite, ODBC)
        Numerado,     // "$n" with n the distinct parameter (PostgreSQL through SOCI)
        Nomeado,      // ":pn" with n the occurrence (SOCI's MySQL emulation binds each one)
    };

    static TMarcadoresSQL Analisar(const QString& ASQL);

    // The statement with every marker replaced in the given style.
    QString Texto(TEstilo AEstilo) const;
    // Distinct names in order of first appearance.
    const QStringList& Nomes() const { return fNomes; }
    int QuantidadeParametros() const { return static_cast<int>(fNomes.size()); }
    // For each occurrence in the text, the index of its distinct parameter.
    const std::vector<int>& Ocorrencias() const { return fOcorrencias; }

  private:
    struct TTrecho {
        QString texto;
        int parametro = -1; // -1: plain text; otherwise the marker of this parameter
    };
    std::vector<TTrecho> fTrechos;
    QStringList fNomes;
    std::vector<int> fOcorrencias;
};
