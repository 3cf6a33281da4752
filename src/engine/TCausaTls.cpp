/*
 * Turns a failed TLS handshake into a kind of cause and then into Portuguese text for the shop's
 * support. classifica first keeps only libcurl's verification failures, then maps OpenSSL's verify
 * result to a kind. descreve takes that kind plus whatever evidence is known (the local clock, the
 * service's Date, the certificate's window, the host) and fills causa and acao. For validity
 * failures it first decides whether the local clock, rather than the certificate, is to blame.
 * texto joins the two parts for a log line.
 */
#include "engine/TCausaTls.h"
#include "engine/TEstadoSync.h"
#include "util/Config.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

using TTipo = TCausaTls::TTipo;

TTipo TCausaTls::classifica(int aCodigoCurl, long aResultadoVerificacao, const QString& aMensagem) {
    // Only these two libcurl codes come from a failed handshake; any other code, such as a
    // time-out, gives Nenhum whatever the verify result holds.
    if (aCodigoCurl != CURLE_PEER_FAILED_VERIFICATION && aCodigoCurl != CURLE_SSL_CONNECT_ERROR)
        return TTipo::Nenhum;
    switch (aResultadoVerificacao) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return TTipo::Vencido;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return TTipo::AindaNaoValido;
    // Only a self-signed leaf (depth zero) counts as AutoAssinado; a self-signed root further up
    // the chain is grouped below as an unknown authority.
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return TTipo::AutoAssinado;
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    // Every way a chain ends at an issuer this machine does not have or trust gives the same kind,
    // since the remedy is the same.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        return TTipo::AutoridadeDesconhecida;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return TTipo::NomeDiferente;
    case X509_V_OK:
    case X509_V_ERR_UNSPECIFIED:
        // libcurl checks the name itself, after the handshake and before it stores the chain's
        // result, and says so only in its message.
        return aCodigoCurl == CURLE_PEER_FAILED_VERIFICATION &&
                       aMensagem.contains(QLatin1String("host name"), Qt::CaseInsensitive)
                   ? TTipo::NomeDiferente
                   : TTipo::Nenhum;
    // Any other verify result gives Nenhum, so descreve leaves causa empty and texto yields an
    // empty string.
    default:
        return TTipo::Nenhum;
    }
}

TCausaTls TCausaTls::descreve(TTipo aTipo, const TEvidencia& e) {
    TCausaTls r;
    r.tipo = aTipo;
    // The settings' paths are read here so the action names the exact field to change.
    const QString campoUrl = Config::caminho(Config::UrlBase);
    const QString campoCa = Config::caminho(Config::CertificadosCa);
    // This is the second half shared by both authority kinds: a proxy that replaces the
    // certificate shows up as the same verification failure.
    const QString interceptacao =
        QStringLiteral("se não, a rede pode estar interceptando o tráfego (proxy ou firewall com inspeção de "
                       "TLS): fale com o responsável pela rede da loja.");
    switch (aTipo) {
    // Nenhum returns causa and acao empty, which texto treats as nothing to report.
    case TTipo::Nenhum:
        return r;
    case TTipo::AutoridadeDesconhecida:
        r.causa =
            QStringLiteral("o certificado do serviço foi emitido por uma autoridade que esta máquina não "
                           "conhece");
        r.acao =
            QStringLiteral("se o serviço usa uma autoridade própria, informe o arquivo dela (PEM) em %1; ")
                .arg(campoCa) +
            interceptacao;
        return r;
    case TTipo::AutoAssinado:
        r.causa = QStringLiteral("o certificado do serviço é autoassinado (não foi emitido por autoridade "
                                 "alguma)");
        r.acao =
            QStringLiteral("se esse é mesmo o certificado do serviço, informe o arquivo dele (PEM) em %1; ")
                .arg(campoCa) +
            interceptacao;
        return r;
    case TTipo::NomeDiferente:
        // Without a known host, the wording avoids naming one.
        r.causa = e.host.isEmpty()
                      ? QStringLiteral("o certificado do serviço é de outro nome que o do endereço")
                      : QStringLiteral("o certificado do serviço não é do nome %1").arg(e.host);
        r.acao =
            QStringLiteral("confira o endereço em %1 (o nome tem de ser o do certificado do serviço); se "
                           "estiver certo, avise o responsável pelo serviço na nuvem.")
                .arg(campoUrl);
        return r;
    case TTipo::Vencido:
    case TTipo::AindaNaoValido:
        // Both validity kinds fall through to the clock analysis below, because an out-of-window
        // certificate may only look so by a wrong local clock.
        break;
    }

    // A certificate out of its validity by this machine's clock: the clock may be what is wrong.
    const bool vencido = aTipo == TTipo::Vencido;
    const bool janela = e.inicio.isValid() && e.fim.isValid();
    // diferenca is positive when the local clock is ahead, and 0 when either clock is unknown, so
    // diverge stays false then.
    const qint64 diferenca = e.agora.isValid() && e.dataServico.isValid() ? e.dataServico.secsTo(e.agora) : 0;
    const bool diverge = e.dataServico.isValid() && qAbs(diferenca) > DIFERENCA_RELOGIO;
    const bool servicoNaJanela =
        janela && e.dataServico.isValid() && e.dataServico >= e.inicio && e.dataServico <= e.fim;
    const bool implausivel = e.agora.isValid() && e.agora.date() < minimoPlausivel();
    // Example: the service says 10:00 and the local clock says 10:10, so 600 > 300 and diverge is
    // true. If the window is known and 10:00 lies inside it, the certificate is valid by the
    // service's clock, so the local clock is at fault. If 10:00 is outside the window too, the
    // certificate is really out. With no window, divergence alone decides.
    r.relogioErrado = implausivel || (diverge && (!janela || servicoNaJanela));
    const QString agora = EstadoSync::formataMomento(e.agora);
    if (r.relogioErrado) {
        r.causa = QStringLiteral("o relógio desta máquina está errado (marca %1").arg(agora);
        if (e.dataServico.isValid())
            r.causa +=
                QStringLiteral("; o serviço informa %1").arg(EstadoSync::formataMomento(e.dataServico));
        r.causa += vencido ? QStringLiteral("), e por ele o certificado do serviço parece vencido")
                           : QStringLiteral("), e por ele o certificado do serviço parece ainda não válido");
        r.acao =
            QStringLiteral("acerte o relógio da máquina (timedatectl set-ntp true, ou a data e a hora na "
                           "BIOS); o certificado do serviço não é o problema.");
        return r;
    }
    // Prefers the certificate's own end or start date; falls back to the local reading when the
    // window is unknown.
    if (vencido)
        r.causa =
            e.fim.isValid()
                ? QStringLiteral("o certificado do serviço venceu em %1")
                      .arg(EstadoSync::formataMomento(e.fim))
                : QStringLiteral("o certificado do serviço está vencido pelo relógio desta máquina (%1)")
                      .arg(agora);
    else
        r.causa = e.inicio.isValid()
                      ? QStringLiteral("o certificado do serviço só vale a partir de %1")
                            .arg(EstadoSync::formataMomento(e.inicio))
                      : QStringLiteral("o certificado do serviço ainda não é válido pelo relógio desta "
                                       "máquina (%1)")
                            .arg(agora);
    const QString avise = vencido
                              ? QStringLiteral("avise o responsável pelo serviço na nuvem que o renove; os "
                                               "envios voltam sozinhos quando ele for trocado.")
                              : QStringLiteral("avise o responsável pelo serviço na nuvem que o certificado "
                                               "instalado ainda não vale.");
    // Reached only when the clock is not blamed. Here diverge means the service's time also lies
    // outside the window, so both clocks agree the certificate is out.
    if (e.dataServico.isValid()) {
        r.causa += diverge ? QStringLiteral("; também pelo relógio do serviço (%1)")
                                 .arg(EstadoSync::formataMomento(e.dataServico))
                           : QStringLiteral("; o relógio desta máquina confere com o do serviço");
        r.acao = avise;
    } else {
        // With no service time to compare, the local clock cannot be ruled out, so it is checked
        // before anyone is asked to act.
        r.acao =
            QStringLiteral("confira antes o relógio desta máquina (timedatectl; norvalis-cmd --diagnostico "
                           "o compara com o do serviço); se estiver certo, ") +
            avise;
    }
    return r;
}

QString TCausaTls::texto() const {
    return causa.isEmpty() ? QString() : causa + QStringLiteral(". Ação: ") + acao;
}
