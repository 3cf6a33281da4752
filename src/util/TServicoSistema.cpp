/*
 * Locates the system service's folders under an optional root taken from NORVALIS_RAIZ_SERVICO and
 * decides whether the current process administers them. administra checks the effective user,
 * effective group and supplementary groups against the group owning the settings folder.
 * ehConfiguracao and configuracaoNoLugarDe build on these to tell when the service's settings are
 * the ones in use.
 */
#include "util/TServicoSistema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

QString raiz() {
    // Trailing slashes are removed, so "/tmp/r/" gives "/tmp/r/etc/norvalis"; an unset variable
    // gives "/etc/norvalis".
    QString r = qEnvironmentVariable("NORVALIS_RAIZ_SERVICO");
    while (r.endsWith(u'/'))
        r.chop(1);
    return r;
}

QString semBarra(const QString& dir) {
    return QDir::cleanPath(QDir(dir).absolutePath());
}

} // namespace

namespace ServicoSistema {

QString pastaConfiguracao() {
    return raiz() + QStringLiteral("/etc/norvalis");
}

QString pastaEstado() {
    return raiz() + QStringLiteral("/var/lib/norvalis");
}

bool ehConfiguracao(const QString& ADir) {
    const QFileInfo servico(pastaConfiguracao());
    if (!servico.isDir())
        return false;
    const QString canonica = QFileInfo(ADir).canonicalFilePath();
    // A missing ADir has no canonical path, so the cleaned absolute texts are compared instead.
    return canonica.isEmpty() ? semBarra(ADir) == semBarra(servico.absoluteFilePath())
                              : canonica == servico.canonicalFilePath();
}

bool administra() {
    if (::geteuid() == 0)
        return true;
    struct stat st {};
    // A settings folder in group 0 grants nothing to non-root users.
    if (::stat(QFile::encodeName(pastaConfiguracao()).constData(), &st) != 0 || st.st_gid == 0)
        return false;
    if (::getegid() == st.st_gid)
        return true;
    // A first call with 0 only returns how many supplementary groups there are.
    const int n = ::getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> grupos(static_cast<size_t>(n));
    // The second call may report fewer groups, so only lidos entries are checked.
    const int lidos = ::getgroups(n, grupos.data());
    for (int i = 0; i < lidos; ++i)
        if (grupos[size_t(i)] == st.st_gid)
            return true;
    return false;
}

QString configuracaoNoLugarDe(const QString& APessoal) {
    // A user's own Config.ini always wins; the service's settings are offered only to its
    // administrators.
    if (QFileInfo::exists(APessoal + QStringLiteral("/Config.ini")) || !administra())
        return QString();
    const QString servico = pastaConfiguracao();
    return QFileInfo::exists(servico + QStringLiteral("/Config.ini")) ? servico : QString();
}

} // namespace ServicoSistema
