#pragma once
#include "engine/TDescritorProduto.h"
#include "engine/TReenvio.h"
#include <QList>
#include <QString>

// The cloud's last-sale answer against the sales marked as sent: what
// norvalis --conferir prints, one line of norvalis --diagnostico and the daily
// check of --headless. Sales marked as sent after the last one the cloud names
// are sales the cloud lost.
struct TConferencia {
    QString cnpj;
    QString endereco;
    long status = 0;
    bool consultou = false; // the cloud answered 200 or 404
    QString ultima;         // the sale the cloud names; empty when it holds none
    QList<Reenvio::TContagem> faltando;
    QString familia; // as --reenviar takes it
    QString erro;
    bool erroNaNuvem = false; // the error came from the cloud's side (transport or answer)

    qint64 total() const { return Reenvio::total(faltando); }
    bool consistente() const { return erro.isEmpty() && faltando.isEmpty(); }
    // The first day of the sales that are missing; empty when unknown.
    QString desde() const;
    // The command that makes them pending again, so the next run sends them.
    QString comando() const;
    // "N venda(s) marcada(s) como enviada(s) depois da venda X, desde D, não estão na nuvem"
    QString resumo() const;

    // The sale steps the cloud's last-sale answer is about; empty when the product sends none.
    static QList<const TPasso*> passosVendas(const TDescritorProduto& aProduto);
    // Whether the configured product sends sales (its sale steps are switched on).
    static bool vendasLigadas(const TDescritorProduto& aProduto);
    // Asks the cloud and counts on a connection of its own. Never raises: a failure is in erro.
    static TConferencia executa();
};
