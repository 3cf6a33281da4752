#pragma once
#include <ibase.h>

namespace soci {
class session;
}

// What layer two runs on a Firebird SOCI session: its attachment, and the
// transaction that statements, StartTransaction, Commit and Rollback share,
// kept here with fbclient. Outside an explicit transaction each statement
// starts one and ends it (TComponenteSoci::FimDoComando), so no snapshot
// outlives a statement.
class TSessaoFirebird {
  public:
    // ASessao must be open on the firebird backend and outlive this object.
    explicit TSessaoFirebird(soci::session& ASessao);
    // Rolls back a transaction still open: the attachment cannot be released with one.
    ~TSessaoFirebird();
    TSessaoFirebird(const TSessaoFirebird&) = delete;
    TSessaoFirebird& operator=(const TSessaoFirebird&) = delete;

    isc_db_handle* Banco() { return fBanco; }
    // Whether SOCI's session may release the attachment: it does so unconditionally from
    // its destructor, and raises a refusal there (an attachment the client shut down),
    // which ends the process. An attachment that no longer answers is released here
    // instead (false); its SOCI session must then never be destroyed. The server drops
    // the attachment with its connection.
    static bool SociPodeDesanexar(isc_db_handle* ABanco);
    // The open transaction, started now when there is none: the transaction of one
    // statement, which never waits for a row another transaction holds (NO WAIT).
    isc_tr_handle* Transacao();
    // Starts the transaction of StartTransaction: the client's default, a snapshot
    // that waits on locks.
    void IniciaExplicita();
    // End the open transaction, if any. A failure raises the client's message
    // and leaves the transaction open, for a rollback to end it.
    void Confirmar();
    void Desfazer();

  private:
    isc_db_handle* fBanco;
    isc_tr_handle fTransacao = 0;
};
