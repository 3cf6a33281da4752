/*
 * Builds one export request row by row and keeps, for each record id, which batch rows (key and
 * version) it carried, so that a later acknowledgement marks only those. porLinha turns a per-row
 * mapper into a loop that sends each row through TLoteEnvio::escreveLinha. A mapper calls registra
 * for each record it writes. When the row throws, escreveLinha rewinds the JSON writer and undoes
 * those registra calls through the fDesfazer list, then sets the row aside. TAvisosLimitados caps
 * repetitive log lines per run, and motivoDaFalha and inteiroEstrito put conversion failures into
 * the log's wording.
 */
#include "engine/TPasso.h"
#include "db/TFactoryDataset.h"
#include "util/Exception.h"
#include "util/TextoLog.h"

#include <algorithm>

#include <QRegularExpression>

TMontagem porLinha(std::function<void(const TDataSet& ds, TLoteEnvio& lote)> aMapeia) {
    return [mapeia = std::move(aMapeia)](TDataSet& ds, TLoteEnvio& lote) {
        // Starts from First on each call, so the whole result is written however far an earlier
        // reader moved the cursor; each row goes through escreveLinha so that one bad row is set
        // aside alone.
        for (ds.First(); !ds.Eof(); ds.Next())
            lote.escreveLinha(ds, [&] { mapeia(ds, lote); });
    };
}

void TAvisosLimitados::registra(const QString& aContagem, const QString& aLinha, const TLog& aLog) {
    // Kinds are told apart by their counting text itself, searched linearly; a first sighting
    // appends a kind with both counts at zero.
    auto tipo =
        std::find_if(fTipos.begin(), fTipos.end(), [&](const TTipo& t) { return t.contagem == aContagem; });
    if (tipo == fTipos.end())
        tipo = fTipos.insert(fTipos.end(), TTipo{aContagem});
    // Every sighting is counted, but only the first LINHAS_POR_EXECUCAO of a kind reach the log;
    // the rest wait for conta.
    if (++tipo->vistos <= LINHAS_POR_EXECUCAO && aLog)
        aLog(aLinha);
}

void TAvisosLimitados::conta(const TLog& aLog) {
    for (TTipo& tipo : fTipos) {
        // Only lines left out since the previous call are reported: with 13 seen and none counted,
        // 3 are logged and contados becomes 3; at 15 seen the next call logs 2.
        const int deixados = qMax(0, tipo.vistos - LINHAS_POR_EXECUCAO) - tipo.contados;
        if (deixados <= 0)
            continue;
        tipo.contados += deixados;
        if (aLog)
            aLog(tipo.contagem.arg(deixados));
    }
}

TLoteEnvio::TLoteEnvio(const TPasso& aPasso, iConexaoPtr aConexao, std::function<void(const QString&)> aLog,
                       TAvisosLimitados* aAvisos)
    : fPasso(aPasso), fConexao(std::move(aConexao)), fLog(std::move(aLog)), fAvisos(aAvisos) {}

void TLoteEnvio::registra(const QString& aId, const TDataSet& aLote) {
    // Returns before counting anything, so an empty id adds to neither fRegistros nor fTotal.
    if (aId.isEmpty())
        return;
    TLinhaEnviada linha;
    for (const TColunaChave& coluna : fPasso.chaves)
        linha.chave.append(aLote.FieldByName(coluna.lote).Value());
    // A batch without the version column cannot tell a changed row: it marks none.
    const int indice = aLote.FindField(COLUNA_VERSAO);
    if (indice < 0)
        throw Exception(QStringLiteral("Consulta do lote sem a versão da linha (%1)").arg(COLUNA_VERSAO));
    linha.versao = aLote.FieldByName(COLUNA_VERSAO).Value().toLongLong();
    // fRegistros counts every record under the id, while fLinhas holds each distinct (key,
    // version) once, so the two numbers can differ.
    QList<TLinhaEnviada>& linhas = fLinhas[aId];
    ++fRegistros[aId];
    ++fTotal;
    // A record written twice from one row (a cancelled SAT CF-e as its sale and
    // as its cancellation) names that row once.
    const bool nova = !linhas.contains(linha);
    if (nova)
        linhas.append(linha);
    // fDesfazer is set only while escreveLinha runs a row's writing; each entry notes whether a
    // line was appended, so a rollback removes only lines this row added.
    if (fDesfazer)
        fDesfazer->append({aId, nova});
}

bool TLoteEnvio::escreveLinha(const TDataSet& aLinha, const std::function<void()>& aEscrita) {
    // The writer position before the row, used to cut everything the row wrote if it fails.
    const TJsonWriter::TMarca marca = fJson.marca();
    QList<TDesfazer> desfazer;
    // Points at a local list; it is reset to null on both paths before returning, so a later
    // registra never writes through it.
    fDesfazer = &desfazer;
    try {
        aEscrita();
        fDesfazer = nullptr;
        ++fEscritas;
        return true;
    } catch (const std::exception& e) {
        fDesfazer = nullptr;
        fJson.volta(marca);
        // Undone newest first, so removeLast takes off the line this row appended last: when one
        // id was registered twice in the row, its later line goes first.
        for (auto it = desfazer.crbegin(); it != desfazer.crend(); ++it) {
            --fTotal;
            // Ids whose counts fall to zero are removed, so ids() no longer lists them.
            if (--fRegistros[it->id] == 0)
                fRegistros.remove(it->id);
            QList<TLinhaEnviada>& linhas = fLinhas[it->id];
            if (it->linhaNova && !linhas.isEmpty())
                linhas.removeLast();
            if (linhas.isEmpty())
                fLinhas.remove(it->id);
        }
        // The key is read again through FindField, so a row that failed for a missing key column
        // is still named, with '?' for that part.
        separa(chaveDaLinha(aLinha), motivoDaFalha(errorText(e)));
        return false;
    }
}

void TLoteEnvio::separa(const QList<QVariant>& aChave, const QString& aMotivo) {
    const QString chave = textoDaChave(aChave);
    // The set serves the separada lookups; the list keeps every setting-aside with its reason,
    // repeats included.
    fChavesSeparadas.insert(chave);
    fSeparadas.append({chave, aMotivo});
    log(QStringLiteral("%1 %2: %3; registro mantido pendente ...").arg(fPasso.familia->nome, chave, aMotivo));
}

QList<QVariant> TLoteEnvio::chaveDaLinha(const TDataSet& aLinha) const {
    QList<QVariant> chave;
    for (const TColunaChave& coluna : fPasso.chaves)
        chave.append(aLinha.FindField(coluna.lote) < 0 ? QVariant()
                                                       : aLinha.FieldByName(coluna.lote).Value());
    return chave;
}

bool TLoteEnvio::separada(const TDataSet& aLinha) const {
    // The emptiness check skips building the key text in the usual case where nothing was set
    // aside.
    return !fChavesSeparadas.isEmpty() && fChavesSeparadas.contains(textoDaChave(chaveDaLinha(aLinha)));
}

bool TLoteEnvio::separada(const TLinhaEnviada& aLinha) const {
    return !fChavesSeparadas.isEmpty() && fChavesSeparadas.contains(textoDaChave(aLinha.chave));
}

const QList<TLinhaEnviada>& TLoteEnvio::linhas(const QString& aId) const {
    // A shared empty list lets an unknown id return a valid reference without inserting into
    // fLinhas.
    static const QList<TLinhaEnviada> nenhuma;
    const auto it = fLinhas.constFind(aId);
    return it == fLinhas.cend() ? nenhuma : *it;
}

TDataSet& TLoteEnvio::consulta(int aSlot, const QString& aSQL, const TParams& aParams) {
    if (aSlot < 0)
        throw Exception(QStringLiteral("Consulta auxiliar inválida"));
    // Slots grow on demand: asking slot 3 of an empty list makes four null entries, and only slot
    // 3 gets a dataset.
    if (static_cast<size_t>(aSlot) >= fConsultas.size())
        fConsultas.resize(static_cast<size_t>(aSlot) + 1);
    iDatasetPtr& ds = fConsultas[static_cast<size_t>(aSlot)];
    // Created once per slot on the request's connection and reused for every later row of the
    // batch.
    if (!ds)
        ds = TFactoryDataset::New(fConexao);
    return ds->Open(aSQL, aParams).Dataset();
}

QString textoDaChave(const QList<QVariant>& aChave) {
    QStringList partes;
    for (const QVariant& v : aChave)
        partes << (v.isNull() ? QStringLiteral("?") : v.toString().trimmed());
    return partes.join(QLatin1Char('_'));
}

QString motivoDaFalha(const QString& aErro) {
    // The layers join their parts with line breaks; a log line holds one.
    QString erro = aErro;
    erro.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    erro.replace(QLatin1Char('\n'), QLatin1Char(' '));
    erro.replace(QLatin1Char('\r'), QLatin1Char(' '));
    // simplified also collapses the runs of spaces left by the replacements.
    erro = erro.simplified();
    // The conversions of the field readers, in the words of the log.
    static const struct {
        const char* ingles;
        const char* portugues;
    } CONVERSOES[] = {
        {" is not a valid integer value", " não é um número inteiro válido"},
        {" is not a valid floating point value", " não é um número válido"},
        {" is not a valid date and time", " não é uma data e hora válida"},
    };
    // A suffix match keeps the quoted value at the front: "'x' is not a valid integer value"
    // becomes "'x' não é um número inteiro válido".
    for (const auto& c : CONVERSOES) {
        const QString ingles = QString::fromLatin1(c.ingles);
        if (erro.endsWith(ingles))
            return erro.chopped(ingles.size()) + QString::fromUtf8(c.portugues);
    }
    // What the databases say of a value of the row they cannot convert.
    static const QRegularExpression SINTAXE(
        QStringLiteral("invalid input syntax for type ([\\w ]+): \"([^\"]*)\""));
    static const QRegularExpression BYTES(
        QStringLiteral("invalid byte sequence for encoding \"(\\w+)\": ([0-9a-fx ]+)"));
    static const QRegularExpression CONVERSAO(QStringLiteral("conversion error from string \"([^\"]*)\""));
    // The patterns are tried in this order and are unanchored, so the first one found anywhere in
    // the text wins; 'invalid input syntax for type integer: "abc"' gives "valor 'abc' não
    // converte para integer".
    if (const QRegularExpressionMatch m = SINTAXE.match(erro); m.hasMatch())
        return QStringLiteral("valor '%1' não converte para %2").arg(m.captured(2), m.captured(1));
    if (const QRegularExpressionMatch m = BYTES.match(erro); m.hasMatch())
        return QStringLiteral("texto com bytes que não são %1 (%2)")
            .arg(m.captured(1), m.captured(2).trimmed());
    if (const QRegularExpressionMatch m = CONVERSAO.match(erro); m.hasMatch())
        return QStringLiteral("valor '%1' não converte").arg(m.captured(1));
    // Text that matches nothing is returned normalized but otherwise unchanged.
    return erro;
}

int inteiroEstrito(const QString& aTexto) {
    bool ok = false;
    // Strict base 10 after trimming: '12' converts, while '12a' or '' raise.
    const int value = aTexto.trimmed().toInt(&ok, 10);
    if (!ok)
        throw Exception(QStringLiteral("'%1' is not a valid integer value").arg(TextoLog::id(aTexto)));
    return value;
}
