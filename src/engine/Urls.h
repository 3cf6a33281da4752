#pragma once
#include <QString>

// Endpoint paths; "/ambiente/" becomes "/v2/" or "/dev/" before use, and the
// cloud base address (NUVEM/URL_BASE) is put in front.
namespace Urls {
inline const QString PATH_VENDA_FINALIZADA = QStringLiteral("/api/ambiente/public/venda");
inline const QString PATH_VENDA_CANCELADA = QStringLiteral("/api/ambiente/public/venda-cancelada");
inline const QString PATH_ESTOQUE = QStringLiteral("/api/ambiente/public/estoque");
inline const QString PATH_DOCUMENTO = QStringLiteral("/api/ambiente/public/documento-fiscal");
inline const QString PATH_DOCUMENTO_ENTRADA = QStringLiteral("/api/ambiente/public/documento-fiscal-entrada");
inline const QString PATH_EVENTO_SAIDA = QStringLiteral("/api/ambiente/public/documento-fiscal-evento");
inline const QString PATH_INUTILIZACAO_SAIDA =
    QStringLiteral("/api/ambiente/public/documento-fiscal-inutilizacao");
inline const QString PATH_ULTIMA_VENDA = QStringLiteral("/api/v2/public/ultima-venda");
} // namespace Urls

// The constants as full addresses: base address + path, read at each use.
QString URL_VENDA_FINALIZADA();
QString URL_VENDA_CANCELADA();
QString URL_ESTOQUE();
QString URL_DOCUMENTO();
QString URL_DOCUMENTO_ENTRADA();
QString URL_EVENTO_SAIDA();
QString URL_INUTILIZACAO_SAIDA();
QString URL_ULTIMA_VENDA();
// The last sale the cloud received for a company.
QString URL_ULTIMA_VENDA(const QString& aCNPJ);
