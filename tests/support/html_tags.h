// The start tags of a page as written or as a browser serialised it: enough to check which
// elements stand there with which attributes, without a browser.
#pragma once

#include <QString>

#include <map>
#include <vector>

struct Tag {
    QString name;
    std::map<QString, QString> attributes;
};

// The start tags of serialised HTML, with their attributes (entities left as they are).
std::vector<Tag> start_tags(const QString &html);

bool has_class(const Tag &t, const char *css);
