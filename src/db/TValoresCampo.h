#pragma once
#include "db/TCharset.h"
#include "db/TDataSet.h"
#include "db/TMarcadoresSQL.h"
#include <QMetaType>
#include <QVariant>

// What both layers do alike with values: the field type of a plain Qt value,
// the stored form of each field type (see TDataSet.h) and the parameter count check.
class TValoresCampo {
  public:
    TValoresCampo() = delete;

    static TFieldType TipoDoMetaType(QMetaType AMeta);
    // The field type of a PostgreSQL type number (pg_type.oid); AMeta for the others.
    static TFieldType TipoDoOidPostgres(int AOid, QMetaType AMeta = QMetaType());
    // A value from PostgreSQL's text form (DateStyle ISO); text in ATexto's set.
    static QVariant DoTextoPostgres(const char* ATexto, int ATamanho, TFieldType ATipo,
                                    TCharset::TTipo ACharset = TCharset::csUTF8);
    // A value in the text form PostgreSQL (and SOCI's other backends) read back.
    static QString TextoDoValor(const QVariant& AValor);
    // The value held for a field of type ATipo; a null becomes an invalid QVariant.
    static QVariant Normalizar(const QVariant& AValor, TFieldType ATipo);
    // Raises when the caller gives more parameters than the statement has markers.
    static void ConferirQuantidade(const TMarcadoresSQL& AMarcadores, int AInformados);
};
