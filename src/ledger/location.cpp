#include "dialect.h"
#include "internal.h"
#include "ledger.h"

#include "keyaccess/backends/emulated/keyimagefile.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <optional>

namespace ledger {

namespace {

bool isPostgresUri(const QString &setting)
{
    return setting.startsWith(QStringLiteral("postgresql://"), Qt::CaseInsensitive)
        || setting.startsWith(QStringLiteral("postgres://"), Qt::CaseInsensitive);
}

// The connection parameters libpq 15 knows, the only ones it accepts.
bool isLibpqOption(const QString &key)
{
    static const QStringList known{QStringLiteral("host"), QStringLiteral("hostaddr"),
        QStringLiteral("port"), QStringLiteral("dbname"), QStringLiteral("user"),
        QStringLiteral("passfile"), QStringLiteral("channel_binding"),
        QStringLiteral("connect_timeout"), QStringLiteral("client_encoding"),
        QStringLiteral("options"), QStringLiteral("application_name"),
        QStringLiteral("fallback_application_name"), QStringLiteral("keepalives"),
        QStringLiteral("keepalives_idle"), QStringLiteral("keepalives_interval"),
        QStringLiteral("keepalives_count"), QStringLiteral("tcp_user_timeout"),
        QStringLiteral("replication"), QStringLiteral("gssencmode"), QStringLiteral("sslmode"),
        QStringLiteral("requiressl"), QStringLiteral("sslcompression"), QStringLiteral("sslcert"),
        QStringLiteral("sslkey"), QStringLiteral("sslrootcert"), QStringLiteral("sslcrl"),
        QStringLiteral("sslcrldir"), QStringLiteral("sslsni"), QStringLiteral("requirepeer"),
        QStringLiteral("ssl_min_protocol_version"), QStringLiteral("ssl_max_protocol_version"),
        QStringLiteral("krbsrvname"), QStringLiteral("gsslib"), QStringLiteral("service"),
        QStringLiteral("target_session_attrs")};
    return known.contains(key);
}

QString quotedOption(const QString &value)
{
    // libpq's conninfo quoting: single quotes, with quote and backslash escaped.
    QString quoted = value;
    quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + quoted + u'\'';
}

// The hosts of libpq's multi-host form, postgresql://db1:5432,db2:5433/…, which QUrl cannot read
// (it takes everything after the first colon as one port).
struct HostList
{
    QStringList hosts;
    // One per host, empty for the default port; all empty when no host names one.
    QStringList ports;
    // The URI with the first host alone, for QUrl to read the rest of it.
    QString single;
};

bool isPort(const QString &text)
{
    bool ok = false;
    const int port = text.toInt(&ok);
    return ok && port > 0 && port <= 65535 && text == QString::number(port);
}

// Empty hosts when the authority names one host or none; nullopt, said, when its list is broken.
std::optional<HostList> hostList(const QString &uri, QString *problem)
{
    const qsizetype begin = uri.indexOf(QStringLiteral("://")) + 3;
    qsizetype end = begin;
    while (end < uri.size() && uri.at(end) != u'/' && uri.at(end) != u'?' && uri.at(end) != u'#')
        ++end;
    const QString authority = uri.mid(begin, end - begin);
    const qsizetype at = authority.lastIndexOf(u'@');
    const QString hostPart = authority.mid(at + 1);
    HostList list;
    if (!hostPart.contains(u','))
        return list;
    for (const QString &item : hostPart.split(u',')) {
        QString host = item;
        QString port;
        if (item.startsWith(u'[')) {
            const qsizetype close = item.indexOf(u']');
            if (close < 0 || (close + 1 < item.size() && item.at(close + 1) != u':')) {
                *problem = QStringLiteral(u"PostgreSQL 地址“%1”中的主机“%2”写得不对").arg(uri, item);
                return std::nullopt;
            }
            host = item.mid(1, close - 1);
            port = item.mid(close + 2);
        } else if (const qsizetype colon = item.lastIndexOf(u':'); colon >= 0) {
            host = item.left(colon);
            port = item.mid(colon + 1);
        }
        if (host.isEmpty()) {
            *problem = QStringLiteral(u"PostgreSQL 地址“%1”的主机列表中有空项，请写出每一台服务器"
                                      u"（如 postgresql://db1,db2/lanyao_ledger）")
                           .arg(uri);
            return std::nullopt;
        }
        if (!port.isEmpty() && !isPort(port)) {
            *problem = QStringLiteral(u"PostgreSQL 地址中主机 %1 的端口“%2”不对").arg(host, port);
            return std::nullopt;
        }
        list.hosts << QUrl::fromPercentEncoding(host.toUtf8());
        list.ports << port;
    }
    if (std::all_of(list.ports.begin(), list.ports.end(), [](const QString &p) {
            return p.isEmpty();
        }))
        list.ports.clear();
    list.single = uri.left(begin) + authority.left(at + 1) + hostPart.section(u',', 0, 0)
        + uri.mid(end);
    return list;
}

// A list of hosts or ports given as host= or port= in the query: each item checked, as libpq
// would only refuse it when connecting.
bool goodList(const QString &value, bool ports)
{
    const QStringList items = value.split(u',');
    return std::all_of(items.begin(), items.end(), [&](const QString &item) {
        return ports ? item.isEmpty() || isPort(item) : !item.trimmed().isEmpty();
    });
}

} // namespace

QString defaultPath()
{
    return QFileInfo(keyaccess::emulated::keyImagePath()).absolutePath()
        + QStringLiteral("/ledger.sqlite");
}

Location locationFrom(const QString &setting, const QString &origin)
{
    Location location;
    location.origin = origin;
    const QString value = setting.trimmed();
    if (value.compare(QStringLiteral("off"), Qt::CaseInsensitive) == 0) {
        location.kind = StoreKind::Off;
        return location;
    }
    if (isPostgresUri(value)) {
        location.kind = StoreKind::PostgreSQL;
        location.target = value;
        detail::parsePostgresUri(value, &location.problem);
        return location;
    }
    location.kind = StoreKind::SQLite;
    if (value.contains(QStringLiteral("://"))) {
        location.target = value;
        location.problem
            = QStringLiteral(u"“%1”既不是文件名，也不是 postgresql:// 开头的地址").arg(value);
        return location;
    }
    location.target = value.isEmpty() ? defaultPath() : QDir::cleanPath(value);
    return location;
}

Location locate()
{
    const QString fromEnvironment = qEnvironmentVariable("LANYAO_LEDGER");
    if (!fromEnvironment.isEmpty())
        return locationFrom(fromEnvironment, QStringLiteral("LANYAO_LEDGER"));
    // The user's lanyao.ini first; QSettings falls back to the system's for what it lacks, so an
    // administrator can set the ledger once for every operator.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("lanyao"),
        QStringLiteral("lanyao"));
    const QString url = settings.value(QStringLiteral("ledger/url")).toString();
    if (!url.trimmed().isEmpty()) {
        // Named as the setting's origin only when it holds the setting itself: the user's file
        // also keeps other things (the windows' places), and contains() would look through to
        // the system's file.
        settings.setFallbacksEnabled(false);
        QString origin = settings.fileName();
        if (!settings.contains(QStringLiteral("ledger/url"))) {
            const QSettings system(QSettings::IniFormat, QSettings::SystemScope,
                QStringLiteral("lanyao"), QStringLiteral("lanyao"));
            origin = system.fileName();
        }
        return locationFrom(url, origin);
    }
    return locationFrom(QString(), QString());
}

std::optional<BackupSettings> backupSettings()
{
    const QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("lanyao"),
        QStringLiteral("lanyao"));
    const QString folder = settings.value(QStringLiteral("ledger/backup")).toString().trimmed();
    if (folder.isEmpty())
        return std::nullopt;
    bool ok = false;
    const int keep = settings.value(QStringLiteral("ledger/keep")).toInt(&ok);
    return BackupSettings{QDir::cleanPath(folder), ok && keep > 0 ? keep : 30};
}

QString describe(const Location &location)
{
    const QString origin = location.origin.isEmpty()
        ? QStringLiteral(u"默认位置")
        : QStringLiteral(u"由 %1 指定").arg(location.origin);
    switch (location.kind) {
    case StoreKind::Off: return QStringLiteral(u"台账已关闭（%1）").arg(origin);
    case StoreKind::SQLite:
        return QStringLiteral(u"SQLite 文件 %1（%2）")
            .arg(QDir::toNativeSeparators(location.target), origin);
    case StoreKind::PostgreSQL:
        return QStringLiteral(u"PostgreSQL %1（%2）").arg(location.target, origin);
    }
    return location.target;
}

QString pathText(const Location &location)
{
    if (dialect::isOff(location.kind))
        return QStringLiteral("off");
    if (const QString file = dialect::databaseFile(location); !file.isEmpty())
        return QDir::toNativeSeparators(file);
    return location.target;
}

namespace detail {

PostgresTarget parsePostgresUri(const QString &uri, QString *problem)
{
    PostgresTarget target;
    auto refuse = [&](const QString &why) {
        if (problem != nullptr)
            *problem = why;
        return PostgresTarget{};
    };
    QString listProblem;
    const std::optional<HostList> hosts = hostList(uri, &listProblem);
    if (!hosts)
        return refuse(listProblem);
    const QUrl url(hosts->hosts.isEmpty() ? uri : hosts->single, QUrl::StrictMode);
    if (!url.isValid())
        return refuse(
            QStringLiteral(u"PostgreSQL 地址“%1”的格式不对：%2").arg(uri, url.errorString()));
    if (!url.password().isEmpty())
        return refuse(QStringLiteral(u"地址中不能写密码；请把密码放在 ~/.pgpass 或环境变量 "
                                     u"PGPASSWORD 中"));
    if (url.fragment().size() > 0)
        return refuse(QStringLiteral(u"PostgreSQL 地址“%1”中不应有“#”").arg(uri));
    target.host = url.host(QUrl::FullyDecoded);
    target.port = url.port(-1);
    // libpq tries the hosts in order (with target_session_attrs, until one takes writes); the
    // driver passes the host text on as it is, but takes one port only, so a list goes as an
    // option.
    QString portList;
    if (!hosts->hosts.isEmpty()) {
        target.host = hosts->hosts.join(u',');
        target.port = -1;
        portList = hosts->ports.join(u',');
    }
    target.user = url.userName(QUrl::FullyDecoded);
    QString database = url.path(QUrl::FullyDecoded);
    if (database.startsWith(u'/'))
        database.remove(0, 1);
    if (database.contains(u'/'))
        return refuse(QStringLiteral(u"PostgreSQL 地址“%1”中的数据库名不对").arg(uri));
    target.database = database;

    QStringList options;
    bool hasTimeout = false;
    const QUrlQuery query(url);
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key.isEmpty() || !std::all_of(key.begin(), key.end(), [](QChar c) {
                return c.isLetterOrNumber() || c == u'_';
            }))
            return refuse(QStringLiteral(u"PostgreSQL 地址中的参数“%1”不对").arg(key));
        if (key.compare(QStringLiteral("password"), Qt::CaseInsensitive) == 0
            || key.compare(QStringLiteral("sslpassword"), Qt::CaseInsensitive) == 0)
            return refuse(QStringLiteral(u"地址中有参数“%1”：lanyao 不从地址中读密码，"
                                         u"请删去它，把密码放在 ~/.pgpass 或环境变量 "
                                         u"PGPASSWORD 中")
                              .arg(key));
        // libpq would refuse it only when connecting, in words that blame the login.
        if (!isLibpqOption(key))
            return refuse(QStringLiteral(u"PostgreSQL 地址中的参数“%1”不是 PostgreSQL "
                                         u"认识的连接参数，请检查拼写（参数名都是小写，如 "
                                         u"sslmode、connect_timeout）")
                              .arg(key));
        // These have a place of their own in the driver; the rest pass through to libpq.
        if (key == QStringLiteral("host") && target.host.isEmpty()) {
            if (!goodList(value, false))
                return refuse(
                    QStringLiteral(u"PostgreSQL 地址中的主机列表“%1”有空项").arg(value));
            target.host = value;
            continue;
        }
        if (key == QStringLiteral("port") && target.port < 0 && portList.isEmpty()) {
            if (value.isEmpty() || !goodList(value, true))
                return refuse(QStringLiteral(u"PostgreSQL 地址中的端口“%1”不对").arg(value));
            if (value.contains(u','))
                portList = value;
            else
                target.port = value.toInt();
            continue;
        }
        if (key == QStringLiteral("dbname") && target.database.isEmpty()) {
            target.database = value;
            continue;
        }
        if (key == QStringLiteral("user") && target.user.isEmpty()) {
            target.user = value;
            continue;
        }
        hasTimeout = hasTimeout || key == QStringLiteral("connect_timeout");
        options << key + u'=' + quotedOption(value);
    }
    if (!portList.isEmpty()) {
        const qsizetype hostCount = target.host.split(u',').size();
        const qsizetype portCount = portList.split(u',').size();
        if (portCount != 1 && portCount != hostCount)
            return refuse(QStringLiteral(u"PostgreSQL 地址中有 %1 台服务器，却有 %2 个端口；"
                                         u"请给每台服务器写一个端口，或者只写一个端口")
                              .arg(hostCount)
                              .arg(portCount));
        options << QStringLiteral("port=") + quotedOption(portList);
    }
    // An unreachable server is reported after seconds (each host of a list), not after the
    // system's TCP timeout.
    if (!hasTimeout)
        options << QStringLiteral("connect_timeout=5");
    options << QStringLiteral("application_name=lanyao");
    target.options = options.join(u';');
    if (problem != nullptr)
        problem->clear();
    return target;
}

} // namespace detail

} // namespace ledger
