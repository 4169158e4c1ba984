/*
 * Turns a library folder into a list of items ready to replay, one for each direct subfolder. For
 * each item it finds the footage, the expected results, the master files and the options, falling
 * back on the library's shared files where the item has none. What is wrong with an item is stored
 * in the item itself, so one bad folder does not keep the others from loading. Reading the library
 * fails as a whole only when its folder is unreadable or holds no item.
 */
#include "tools/suite/suite_library.h"

#include "tools/session/session_replay.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

const char expected_file_name[] = "expected.txt";
const char options_file_name[] = "options.txt";
const char find_file_name[] = "find.png";

namespace {

// What the suite passes to every replay itself: an item may not set them.
const char *const suite_owned_options[] = {"--expect", "--tune", "--report", "--help", "-h"};

// Names are matched exactly, case included: an "Options.txt" would count as footage.
bool is_item_file(const QString &name)
{
    return name == QLatin1String(expected_file_name) || name == QLatin1String(options_file_name)
        || name == QLatin1String(master_file_name) || name == QLatin1String(find_file_name);
}

bool is_session(const QString &path)
{
    return QFileInfo(path).isDir() && !session_files_in(path).empty();
}

QString at(const QString &folder, const char *name)
{
    return folder + QLatin1Char('/') + QLatin1String(name);
}

} // namespace

// Splits on white space alone, with no quoting: the line "--set a=1" adds two options, and a value
// with a space in it would fall apart. A '#' starts a comment only at the beginning of a line. The
// options are appended to what the list already holds.
bool read_options_file(const QString &path, QStringList &options, std::string &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = "cannot read " + path.toStdString();
        return false;
    }
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        options += line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    }
    return true;
}

bool read_library(const QString &folder, SuiteLibrary &library, std::string &error)
{
    const QFileInfo top(folder);
    if (!top.isDir() || !top.isReadable()) {
        error = "no readable library folder " + folder.toStdString();
        return false;
    }
    library.folder = top.absoluteFilePath();
    library.master = at(library.folder, master_file_name);
    library.find = at(library.folder, find_file_name);
    QStringList shared_options;
    // A shared options file that cannot be read is not an error yet; it is held against just those
    // items that would use it.
    const bool shared_options_file = QFileInfo(at(library.folder, options_file_name)).isFile();
    std::string options_error;
    const bool shared_options_read
        = !shared_options_file || read_options_file(at(library.folder, options_file_name), shared_options, options_error);

    const QDir dir(library.folder);
    // Sorted by name, which fixes the order of library.items and of all that walks it later.
    // Hidden folders are not listed.
    for (const QFileInfo &entry : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        SuiteItem item;
        item.name = entry.fileName();
        item.folder = entry.absoluteFilePath();
        // Keeps the first problem only; the checks after it still run and fill in the remaining
        // fields.
        const auto refuse = [&item](const std::string &why) {
            if (item.problem.isEmpty())
                item.problem = QString::fromStdString(why);
        };

        // Whatever the folder holds besides the item's own files is its footage, a FIFO or a device
        // too: the replay says whether it can read it.
        QStringList footage;
        for (const QFileInfo &f : QDir(item.folder).entryInfoList(
                 QDir::Files | QDir::Dirs | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
            if (!is_item_file(f.fileName()))
                footage << f.absoluteFilePath();
        // A session folder holds files of its own, which would otherwise be counted as separate
        // pieces of footage.
        if (is_session(item.folder))
            footage = QStringList{item.folder};  // the item is the session folder itself
        if (footage.size() == 1)
            item.footage = footage.first();
        else
            refuse(footage.isEmpty() ? "no footage in the item" : "more than one footage in the item");

        item.expected = at(item.folder, expected_file_name);
        if (!QFileInfo(item.expected).isFile())
            refuse("no expected.txt in the item");

        const QString own_master = at(item.folder, master_file_name), own_find = at(item.folder, find_file_name);
        const bool has_own_master = QFileInfo(own_master).isFile(), has_own_find = QFileInfo(own_find).isFile();
        // Master and find are chosen independently, so an item may bring one and share the other.
        // Only the master must exist; item.find may name a file that is not there.
        item.master = has_own_master ? own_master : library.master;
        item.find = has_own_find ? own_find : library.find;
        if (!QFileInfo(item.master).isFile())
            refuse("no Master.txt in the item or the library");

        // A session replays with the widgets it recorded: the library's options, meant for
        // footage, do not apply to it; options of its own do, and the replay judges them.
        const bool session = !item.footage.isEmpty() && is_session(item.footage);
        const QString own_options = at(item.folder, options_file_name);
        // The item's own options replace the shared ones entirely, the two are never joined. An
        // own file with nothing but comments thus switches the shared options off.
        if (QFileInfo(own_options).isFile()) {
            std::string e;
            if (!read_options_file(own_options, item.options, e))
                refuse(e);
        } else if (session) {
        } else if (!shared_options_read) {
            refuse(options_error);
        } else {
            item.options = shared_options;
        }
        bool sets_values = false;
        for (const QString &option : item.options) {
            // Takes what stands before the first '=', so "--tune" and "--tune=x" are both refused,
            // while a longer name such as "--tuned" passes.
            const QString name = option.section(QLatin1Char('='), 0, 0);
            for (const char *owned : suite_owned_options)
                if (name == QLatin1String(owned))
                    refuse("options.txt gives " + name.toStdString() + ", which the suite sets itself");
            sets_values = sets_values || name == QLatin1String("--set");
        }
        // A session is judged with the values and master images it recorded.
        item.library_values = !has_own_master && !has_own_find && !sets_values && !session;
        // Added even with a problem, so that the caller can report the item by name.
        library.items.push_back(item);
    }
    if (library.items.empty()) {
        error = "the library " + folder.toStdString() + " holds no item (one subfolder each)";
        return false;
    }
    return true;
}

// A master file that cannot be opened yields the defaults, without an error.
ConfigValues library_values(const SuiteLibrary &library)
{
    QFile file(library.master);
    if (!file.open(QIODevice::ReadOnly))
        return default_config();
    return read_master_text(file, default_config());
}
