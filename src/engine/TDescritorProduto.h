#pragma once
#include "db/TBanco.h"
#include "db/iConexao.h"
#include "engine/TPasso.h"
#include "engine/iExportacao.h"
#include "util/Constantes.h"
#include <QList>
#include <QString>
#include <QStringList>

// One step of a product's run: the step and the line logged before it.
struct TEtapa {
    const TPasso* passo = nullptr;
    QString titulo;
};

// A source product as the runs, the support commands and the window know it: its
// steps in run order, how it finds its company's CNPJ and how its run is logged.
// Each product folder (src/export/<product>) states one; nothing else lists a
// product's steps.
struct TDescritorProduto {
    TTipoSoftware tipo = tsKAVRO;
    QString nome; // "KAVRO"
    // The database its installations use, for what must be said before a connection
    // tells it (the statements themselves follow the connection).
    TBanco banco = bdPostgreSQL;
    // The company's CNPJ when the settings give none: the query and its column.
    QString sqlCNPJ;
    QString colunaCNPJ;
    // The steps of a run, in order. A step reached only through the contract's own
    // operations (KAVRO's cancellations) is not among them.
    QList<TEtapa> etapas;
    // Whether the product's run sends anything; a run of one that does not ends with
    // "NÃO IMPLEMENTADO NESSA INTEGRAÇÃO".
    bool sincroniza = true;
    // Whether the run logs its start and end with their moment.
    bool marcaInicioFim = false;
    // Logged after every step; empty: nothing.
    QString separador;
    // The SYNC_ keys a run takes as on when the settings leave them out.
    QStringList syncLigados;
    // The product's adapter, on aConexao when given, else on a connection of its own.
    iExportacaoPtr (*criaAdaptador)(iConexaoPtr aConexao) = nullptr;
    iExportacaoPtr cria(iConexaoPtr aConexao = {}) const { return criaAdaptador(std::move(aConexao)); }

    // The step's key as a run reads it, with this product's default.
    bool leSync(const QString& aChave) const;
    // The steps in run order.
    QList<const TPasso*> passos() const;
    // The steps switched on by aSync, in run order; empty when it switches none.
    QList<const TPasso*> passosDaChave(const QString& aSync) const;
};
