#pragma once
#include "db/TComandoZeos.h"
#include <ibase.h>
#include <memory>
#include <vector>

// A statement of layer two on Firebird, run with fbclient on the attachment of
// the SOCI session and in the transaction of TSessaoFirebird. Values are read and written by
// TFirebirdValores, as layer one does, so a value reads the same through both.
class TComandoZeosFirebird : public TComandoZeos {
  public:
    TComandoZeosFirebird(TComponenteSoci& AComponente, const QString& ASQL);
    ~TComandoZeosFirebird() override;

  protected:
    TDataSet ExecutarNoBanco(const TParams* AParametros) override;

  private:
    struct TLiberaXsqlda {
        void operator()(XSQLDA* ADescritor) const;
    };
    using TXsqlda = std::unique_ptr<XSQLDA, TLiberaXsqlda>;
    // A parameter as described, before it is made text.
    struct TTipoEntrada {
        short tipo, subtipo, escala;
    };

    void Preparar();
    void Liberar();
    std::vector<QVariant> LerLinha(isc_db_handle* ABanco, isc_tr_handle* ATransacao);

    isc_stmt_handle fComando = 0;
    int fTipoComando = 0; // isc_info_sql_stmt_*
    TXsqlda fSaida;
    TXsqlda fEntrada;
    std::vector<TTipoEntrada> fTiposEntrada;
    std::vector<std::vector<char>> fDadosSaida;
    std::vector<short> fIndicadoresSaida;
    std::vector<TFieldDef> fCampos;
};
