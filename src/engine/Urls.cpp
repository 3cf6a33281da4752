/*
 * Builds full endpoint addresses by putting Deployment::urlBase() in front of each Urls path. The
 * base is read anew at every call, so a changed base applies to the next address built.
 */
#include "engine/Urls.h"
#include "util/THelperSystem.h"

namespace {
QString completo(const QString& path) {
    return Deployment::urlBase() + path;
}
} // namespace

QString URL_VENDA_FINALIZADA() {
    return completo(Urls::PATH_VENDA_FINALIZADA);
}
QString URL_VENDA_CANCELADA() {
    return completo(Urls::PATH_VENDA_CANCELADA);
}
QString URL_ESTOQUE() {
    return completo(Urls::PATH_ESTOQUE);
}
QString URL_DOCUMENTO() {
    return completo(Urls::PATH_DOCUMENTO);
}
QString URL_DOCUMENTO_ENTRADA() {
    return completo(Urls::PATH_DOCUMENTO_ENTRADA);
}
QString URL_EVENTO_SAIDA() {
    return completo(Urls::PATH_EVENTO_SAIDA);
}
QString URL_INUTILIZACAO_SAIDA() {
    return completo(Urls::PATH_INUTILIZACAO_SAIDA);
}
QString URL_ULTIMA_VENDA() {
    return completo(Urls::PATH_ULTIMA_VENDA);
}
// Adds the CNPJ as a last path segment exactly as given, for example the ultima-venda address
// followed by "/" and the CNPJ.
QString URL_ULTIMA_VENDA(const QString& aCNPJ) {
    return URL_ULTIMA_VENDA() + QLatin1Char('/') + aCNPJ;
}
