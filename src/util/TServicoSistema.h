#pragma once
#include <QString>

// The system service of an installed copy, as its unit and sysusers entry set it
// up: settings in /etc/norvalis (root:norvalis), state in /var/lib/norvalis (the
// user norvalis). Root and the members of the settings folder's group look after
// it, so their commands on those settings see the state the service keeps.
namespace ServicoSistema {

// "/etc/norvalis" and "/var/lib/norvalis", without a trailing '/'. Tests stand a
// throwaway folder for "/" with NORVALIS_RAIZ_SERVICO.
QString pastaConfiguracao();
QString pastaEstado();

// Whether ADir (any form: relative, trailing '/', through links) is pastaConfiguracao().
bool ehConfiguracao(const QString& ADir);

// Whether this process runs as root or in the group that owns pastaConfiguracao().
bool administra();

// Settings of an installed copy for a user with no Config.ini of their own: the
// service's, when this user looks after it and it has one; else empty.
QString configuracaoNoLugarDe(const QString& APessoal);

} // namespace ServicoSistema
