#pragma once

#include "productionstore.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace production {

// The order's keys as CSV: UTF-8 with a byte-order mark so that Chinese spreadsheet programs
// read it correctly; one row a key, the written record under the property names.
QByteArray reportCsv(const Order &order, const std::vector<OrderKey> &keys);

// The production report as PDF: order, customer, licence terms, counts, and one line per key
// (serial, time, station, operator, outcome). The footer of each page names the order, then
// `footerNote` where given. Needs a QGuiApplication for its fonts.
QByteArray reportPdf(
    const Order &order, const std::vector<OrderKey> &keys, const QString &footerNote = {});

// Whether `name` heads one of the CSV report's own columns (生产单号, 时间, 结果 …), which are not
// part of the record: an import of the report passes over them.
bool isReportColumn(const QString &name);

// Writes either report to a file, replacing it whole or not at all.
bool saveReport(const QString &path, const QByteArray &content, QString *error);

// The licence terms of an order in one line, for the window and the reports.
QString describeLicence(const Order &order);
// "HD2026-0001 … HD2026-0020", or where the serials of an imported order come from.
QString describeSerials(const Order &order);

} // namespace production
