/*
 * Condenses the results of a run into one joint window per setting and into two files, a JUnit XML
 * and an HTML table. `joint_windows` intersects, setting by setting, the windows stored with the
 * items judged with the library's values, and `margin` rates how far the value in force lies from
 * the resulting ends. The writers work from finished results; `write_index` also looks on disk for
 * each report, so it links only reports already in place when it runs. Both write through
 * QSaveFile, so a failed write leaves an earlier file as it was. Nothing is kept between calls.
 */
#include "tools/suite/suite_results.h"

#include "tools/tune/tune_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>
#include <QXmlStreamWriter>

#include <algorithm>
#include <climits>

// With a range of 0 to 100, a window of 20 to 60 set by items at both ends and a value of 30, the
// distances are 10 and 30, so the margin is 10 / 100 = 0.1. A value exactly on an item's end gives
// 0, which still holds.
double JointWindow::margin() const
{
    if (!holds())
        return -1;
    // At least 1, so that a range of a single value does not divide by zero.
    const double range = std::max<double>(1, double(range_high - range_low));
    double nearest = range;
    if (!low_item.isEmpty())
        nearest = std::min(nearest, double(value - low));
    if (!high_item.isEmpty())
        nearest = std::min(nearest, double(high - value));
    return nearest / range;
}

// Each setting starts with an unbounded window that the items narrow one by one. A setting that no
// item has a window for is left out of the list, so the result can be shorter than the list of
// tunables and its positions do not match theirs.
std::vector<JointWindow> joint_windows(const std::vector<ItemResult> &results, const ConfigValues &values)
{
    std::vector<JointWindow> joint;
    for (const Tunable &t : tunables()) {
        JointWindow w;
        w.setting = QLatin1String(config_value_name(t.index));
        long long range_low = t.low, range_high = t.high;
        // A threshold has no fixed range: it ends at the area of the start rectangle, so it
        // depends on `values`. A rectangle of 200 by 100 gives 0 to 20000, and one without width
        // or height gives 0 to 0. The arithmetic is in long long and the end is capped at INT_MAX.
        if (t.kind == TuneKind::Threshold) {
            const long long width = static_cast<long long>(values[StartRight]) - values[StartLeft];
            const long long height = static_cast<long long>(values[StartBottom]) - values[StartTop];
            range_low = 0;
            range_high = width > 0 && height > 0 ? std::min<long long>(width * height, INT_MAX) : 0;
        }
        bool any = false;
        bool null_window = false;
        // The widest possible ends, so that the first window with both ends narrows them.
        long long low = LLONG_MIN, high = LLONG_MAX;
        for (const ItemResult &r : results) {
            if (!r.library_values)
                continue;
            for (const QJsonValue &v : r.windows) {
                const QJsonObject o = v.toObject();
                if (o.value(QStringLiteral("setting")).toString() != w.setting)
                    continue;
                // The value in force comes from the first window found; later ones are not
                // compared with it.
                if (!any)
                    w.value = o.value(QStringLiteral("value")).toVariant().toLongLong();
                any = true;
                // A null end means that no value keeps this item right. That alone rules out a
                // joint window, whatever the others say, so the item goes into `conflict` and its
                // ends are not read.
                if (o.value(QStringLiteral("low")).isNull() || o.value(QStringLiteral("high")).isNull()) {
                    null_window = true;
                    w.conflict << r.item;
                    continue;
                }
                const long long l = o.value(QStringLiteral("low")).toVariant().toLongLong();
                const long long h = o.value(QStringLiteral("high")).toVariant().toLongLong();
                // Strict comparisons: when two items share an end, the earlier in `results` is
                // named. Windows of 10 to 50 and 20 to 40 give 20 to 40, both ends named after the
                // second item.
                if (l > low) {
                    low = l;
                    w.low_item = r.item;
                }
                if (h < high) {
                    high = h;
                    w.high_item = r.item;
                }
            }
        }
        if (!any)
            continue;
        // Widened before the ends are compared with it below, so that a value in force outside the
        // setting's usual range still lies within it and `margin` divides by a range that contains
        // the value.
        w.range_low = std::min(range_low, w.value);
        w.range_high = std::max(range_high, w.value);
        // Windows of 10 to 30 for item A and 40 to 60 for item B leave low at 40 (from B) and high
        // at 30 (from A): they do not meet, and A and B are the conflict. The end items stay set
        // in that case, so `found` has to be tested before they are used.
        if (!null_window && low <= high) {
            w.found = true;
            w.low = low;
            w.high = high;
            // An end that the range sets is limited by no item.
            if (low <= w.range_low)
                w.low_item.clear();
            if (high >= w.range_high)
                w.high_item.clear();
        } else if (!null_window) {
            w.conflict << w.high_item << w.low_item;  // one needs at most `high`, the other at least `low`
        }
        joint.push_back(w);
    }
    return joint;
}

// The counts in the header are of items, by outcome, while the failure elements below are one per
// wrong part: an item with three wrong parts adds 1 to `failures` and three elements.
bool write_junit(const QString &path, const QString &suite_name, const std::vector<ItemResult> &results,
                 std::string &error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = "cannot write " + path.toStdString() + ": " + file.errorString().toStdString();
        return false;
    }
    int failures = 0, errors = 0;
    double seconds = 0;
    for (const ItemResult &r : results) {
        failures += r.outcome == QLatin1String("wrong") ? 1 : 0;
        errors += r.outcome == QLatin1String("failed") ? 1 : 0;
        seconds += r.seconds;
    }
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), suite_name);
    xml.writeAttribute(QStringLiteral("tests"), QString::number(results.size()));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    xml.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    xml.writeAttribute(QStringLiteral("time"), QString::number(seconds, 'f', 3));
    for (const ItemResult &r : results) {
        xml.writeStartElement(QStringLiteral("testcase"));
        xml.writeAttribute(QStringLiteral("classname"), suite_name);
        xml.writeAttribute(QStringLiteral("name"), r.item);
        xml.writeAttribute(QStringLiteral("time"), QString::number(r.seconds, 'f', 3));
        if (r.outcome == QLatin1String("failed")) {
            xml.writeStartElement(QStringLiteral("error"));
            xml.writeAttribute(QStringLiteral("message"), r.reason);
            xml.writeAttribute(QStringLiteral("type"), QStringLiteral("failed"));
            xml.writeEndElement();
        }
        for (const QJsonValue &v : r.wrong) {
            const QJsonObject o = v.toObject();
            // A JSON null stands for no verdict and is shown as "none".
            const auto kind = [&o](const char *key) {
                const QJsonValue k = o.value(QLatin1String(key));
                return k.isNull() ? QStringLiteral("none") : k.toString();
            };
            xml.writeStartElement(QStringLiteral("failure"));
            xml.writeAttribute(QStringLiteral("message"),
                               QStringLiteral("part %1: expected %2, judged %3")
                                   .arg(o.value(QStringLiteral("part")).toInt())
                                   .arg(kind("expected"), kind("verdict")));
            xml.writeAttribute(QStringLiteral("type"), QStringLiteral("wrong"));
            if (o.contains(QStringLiteral("time")))
                xml.writeCharacters(QStringLiteral("at frame %1, %2 s")
                                        .arg(o.value(QStringLiteral("frame")).toVariant().toLongLong())
                                        .arg(o.value(QStringLiteral("time")).toDouble()));
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    // The writer only records a failed write to the device, so it is asked before the commit.
    // Without the commit QSaveFile drops its temporary file and the old one stays.
    if (xml.hasError() || !file.commit()) {
        error = "cannot write " + path.toStdString() + ": " + file.errorString().toStdString();
        return false;
    }
    return true;
}

bool write_index(const QString &results_folder, const QString &library_name, const std::vector<ItemResult> &results,
                 std::string &error)
{
    const QString path = results_folder + QStringLiteral("/index.html");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = "cannot write " + path.toStdString() + ": " + file.errorString().toStdString();
        return false;
    }
    int right = 0;
    for (const ItemResult &r : results)
        right += r.outcome == QLatin1String("right") ? 1 : 0;
    QString html;
    html += QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%1</title>\n"
                           "<style>body{font-family:sans-serif}td,th{padding:2px 8px;text-align:left}"
                           ".right{color:#070}.wrong,.failed{color:#b00;font-weight:bold}</style></head><body>\n")
                .arg(library_name.toHtmlEscaped());
    html += QStringLiteral("<h1>%1</h1>\n<p>%2 of %3 items judged as expected.</p>\n")
                .arg(library_name.toHtmlEscaped())
                .arg(right)
                .arg(results.size());
    html += QStringLiteral("<table>\n<tr><th>item</th><th>outcome</th><th>parts expected</th><th>judged</th>"
                           "<th>wrong</th><th>seconds</th><th>reason</th></tr>\n");
    for (const ItemResult &r : results) {
        // The link is given only when the report exists, as it may not after a failed item or a
        // run without reports. It is relative to the index, so the results folder can be moved as
        // a whole. The name is percent-encoded for the address: item "a b" leads to
        // "a%20b.report/index.html".
        const QString report = report_path(results_folder, r.item) + QStringLiteral("/index.html");
        const QString name = r.item.toHtmlEscaped();
        const QString link = QFileInfo(report).isFile()
                               ? QStringLiteral("<a href=\"%1\">%2</a>")
                                     .arg(QString::fromUtf8(QUrl::toPercentEncoding(r.item + QStringLiteral(".report")))
                                              + QStringLiteral("/index.html"),
                                          name)
                               : name;
        // The outcome serves both as the row's style class and as its text, so its words must
        // match the selectors in the style block above.
        html += QStringLiteral("<tr class=\"%1\"><td>%2</td><td>%1</td><td>%3</td><td>%4</td><td>%5</td>"
                               "<td>%6</td><td>%7</td></tr>\n")
                    .arg(r.outcome, link)
                    .arg(r.parts_expected)
                    .arg(r.verdicts.size())
                    .arg(r.wrong.size())
                    .arg(r.seconds, 0, 'f', 1)
                    .arg(r.reason.toHtmlEscaped());
    }
    html += QStringLiteral("</table>\n</body></html>\n");
    if (file.write(html.toUtf8()) < 0 || !file.commit()) {
        error = "cannot write " + path.toStdString() + ": " + file.errorString().toStdString();
        return false;
    }
    return true;
}
