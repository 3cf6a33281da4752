/*
 * Builds the SQL fragments that differ between Firebird and PostgreSQL for reading row versions,
 * limiting batches and locking rows.
 */
#include "db/TDialetoSQL.h"

QString TDialetoSQL::versaoLinha(const QString& aQualificador) const {
    // With aQualificador "P", the PostgreSQL result is "P.xmin::text::bigint"; an empty qualifier
    // leaves the column bare.
    const QString prefixo = aQualificador.isEmpty() ? QString() : aQualificador + QLatin1Char('.');
    if (firebird())
        return prefixo + QStringLiteral("RDB$RECORD_VERSION");
    // xid is unsigned 32 bits; through text it reaches bigint without wrapping.
    return prefixo + QStringLiteral("xmin::text::bigint");
}

QString TDialetoSQL::travaPulandoTravadas(const QString& aQualificador) const {
    if (!postgreSQL())
        return QString();
    return QStringLiteral(" FOR NO KEY UPDATE OF ") + aQualificador + QStringLiteral(" SKIP LOCKED");
}

QString TDialetoSQL::limiteNoInicio() const {
    // The two limit fragments complement each other: each database gets exactly one non-empty
    // part.
    return firebird() ? QStringLiteral("FIRST (:LIMITE) ") : QString();
}

QString TDialetoSQL::limiteNoFim() const {
    return firebird() ? QString() : QStringLiteral(" LIMIT :LIMITE");
}
