/*
 * Picks start tags out of HTML with two regular expressions: one finds a tag with its whole run of
 * attributes, the other splits that run.
 */
#include "support/html_tags.h"

#include <QRegularExpression>
#include <QStringList>

std::vector<Tag> start_tags(const QString &html)
{
    std::vector<Tag> tags;
    // Values need double quotes: a tag with href=x unquoted is not matched at all.
    static const QRegularExpression tag_re(QStringLiteral("<([a-zA-Z][a-zA-Z0-9-]*)((?:\\s+[^\\s=>/]+(?:=\"[^\"]*\")?)*)\\s*/?>"));
    static const QRegularExpression attr_re(QStringLiteral("([^\\s=>/]+)(?:=\"([^\"]*)\")?"));
    auto it = tag_re.globalMatch(html);
    while (it.hasNext()) {
        const auto m = it.next();
        Tag t{m.captured(1).toLower(), {}};
        auto a = attr_re.globalMatch(m.captured(2));
        while (a.hasNext()) {
            const auto am = a.next();
            // An attribute without a value is stored with an empty one.
            t.attributes[am.captured(1)] = am.captured(2);
        }
        tags.push_back(t);
    }
    return tags;
}

bool has_class(const Tag &t, const char *css)
{
    const auto it = t.attributes.find(QStringLiteral("class"));
    return it != t.attributes.end() && it->second.split(QLatin1Char(' ')).contains(QString::fromLatin1(css));
}
