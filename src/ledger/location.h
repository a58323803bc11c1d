#pragma once

#include <QString>

#include <optional>

// Where the ledger is: the setting, its origin, and how people read it (location.cpp).
namespace ledger {

enum class StoreKind { Off, SQLite, PostgreSQL };

// Where the ledger is, and where that was decided.
struct Location
{
    StoreKind kind = StoreKind::SQLite;
    // The SQLite file, or the PostgreSQL connection URI as given.
    QString target;
    // "LANYAO_LEDGER", the settings file that names it, or empty for the default.
    QString origin;
    // Set when the setting cannot be used (a malformed URL, …): what is wrong, in Chinese.
    QString problem;
};

// LANYAO_LEDGER if set, else [ledger] url= of the user's, then the system's lanyao.ini,
// else ledger.sqlite beside the key image. Reads the environment and the settings files only.
Location locate();
// One setting's value: "off", a postgresql:// or postgres:// URI, or a file path.
Location locationFrom(const QString &setting, const QString &origin);
// ledger.sqlite in the key image's folder.
QString defaultPath();
// The location for people: the file, or the URI; names where it was set.
QString describe(const Location &location);
// The location alone, as `lanyao-ledger path` prints it: "off", the file, or the URI.
QString pathText(const Location &location);

// Automatic backups of a SQLite ledger: [ledger] backup= (a folder) and keep= (how many of this
// station's backups are kept there, 30 unless set) of the user's, then the system's lanyao.ini.
struct BackupSettings
{
    QString folder;
    int keep = 30;
};
// Nothing when no folder is set.
std::optional<BackupSettings> backupSettings();

} // namespace ledger
