#include "tools/suite/suite_suggest.h"

#include "tools/replay/replay_workdir.h"
#include "tools/suite/suite_driver.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <map>

namespace {

constexpr int max_rounds = 12;  // moves taken, each after at least one tune

bool all_right(const std::vector<ItemResult> &results)
{
    for (const ItemResult &r : results)
        if (r.library_values && r.outcome != QLatin1String("right"))
            return false;
    return true;
}

using Values = std::map<int, long long>;  // ConfigIndex -> value

Values values_of(const std::vector<JointWindow> &windows)
{
    Values v;
    for (const JointWindow &w : windows)
        v[config_value_index(w.setting)] = w.value;
    return v;
}

// Each setting whose joint window items limit on both sides at the middle of that window, where
// the nearer end is farthest; the others where they are. A window that an item limits on one
// side only ends at its range on the other: a value nearer the item's end than the middle moves
// to the middle, clear of it without going to the extreme of the range, where the library says
// nothing beyond; one farther stays.
Values middles(const std::vector<JointWindow> &windows)
{
    Values v;
    for (const JointWindow &w : windows) {
        const long long middle = w.low + (w.high - w.low) / 2;
        long long to = w.value;
        if (!w.found)
            to = w.value;  // no value of its own keeps every item right: it stays
        else if (!w.holds())
            to = middle;  // judged wrong here: into the window
        else if (!w.low_item.isEmpty() && !w.high_item.isEmpty())
            to = middle;
        else if (!w.low_item.isEmpty())
            to = std::max(w.value, middle);
        else if (!w.high_item.isEmpty())
            to = std::min(w.value, middle);
        v[config_value_index(w.setting)] = to;
    }
    return v;
}

// `from` moved by `fraction` of the way to `to`, rounded towards `to`.
Values part_way(const Values &from, const Values &to, int divisor)
{
    Values v = from;
    for (const auto &[index, target] : to) {
        const long long d = target - from.at(index);
        v[index] = from.at(index) + (d >= 0 ? (d + divisor - 1) / divisor : -((-d + divisor - 1) / divisor));
    }
    return v;
}

std::vector<std::pair<int, int>> settings_of(const Values &values, const Values &in_force,
                                             std::vector<std::pair<int, int>> base)
{
    for (const auto &[index, value] : values)
        if (value != in_force.at(index)) {
            base.erase(std::remove_if(base.begin(), base.end(), [i = index](const auto &s) { return s.first == i; }),
                       base.end());
            base.push_back({index, static_cast<int>(value)});
        }
    std::sort(base.begin(), base.end());
    return base;
}

} // namespace

double smallest_margin(const std::vector<JointWindow> &windows)
{
    if (windows.empty())
        return -1;
    double smallest = 1;
    for (const JointWindow &w : windows)
        smallest = std::min(smallest, w.margin());
    return smallest;
}

bool suggest_values(const SuiteLibrary &library, const RunPlan &plan, const std::vector<ItemResult> &first,
                    const QString &work, int jobs, std::FILE *terminal, Suggestion &s, std::string &error)
{
    const ConfigValues file_values = library_values(library);
    s.in_force = joint_windows(first, file_values);
    const Values in_force = values_of(s.in_force);
    QStringList shared;
    for (const ItemResult &r : first) {
        if (r.library_values && r.outcome != QLatin1String("right"))
            s.wrong_items << r.item;
        if (r.library_values)
            shared << r.item;
    }
    if (shared.isEmpty()) {
        error = "no item is judged with the library's own Master.txt and find.png";
        return false;
    }

    // Where a set of values stands: every item right or not, and the margins of its windows from
    // the smallest up. One set is better than another when it judges every item right and the
    // other does not, or its margins are larger from the smallest on (the smallest first, then
    // the next, ...): so a move that widens one setting's margin and leaves the smallest as it is
    // counts, and the smallest margin never shrinks along the way.
    struct Standing {
        bool right = false;
        std::vector<double> margins;
        bool better_than(const Standing &o) const
        {
            if (right != o.right)
                return right;
            return right && margins > o.margins;
        }
    };
    const auto standing_of = [](const std::vector<ItemResult> &results, const std::vector<JointWindow> &windows) {
        Standing st;
        st.right = all_right(results);
        for (const JointWindow &w : windows)
            st.margins.push_back(w.margin());
        std::sort(st.margins.begin(), st.margins.end());
        return st;
    };

    Values current = in_force;
    std::vector<JointWindow> windows = s.in_force;
    Standing standing = standing_of(first, windows);

    // One round: the library tuned at `values`, in a folder named after them.
    const auto tune_at = [&](const Values &values, std::vector<ItemResult> &results) {
        RunPlan round = plan;
        round.tune = true;
        round.report = false;
        round.settings = settings_of(values, in_force, plan.settings);
        QByteArray name;
        for (const auto &[index, value] : round.settings)
            name += QByteArray(config_value_name(index)) + '=' + QByteArray::number(value) + ';';
        const QString folder = work + QLatin1Char('/')
                             + QString::fromLatin1(QCryptographicHash::hash(name, QCryptographicHash::Sha1).toHex().left(12));
        // Only the items judged with the library's values move with them.
        if (!run_items(library, shared, round, folder, jobs, terminal, error))
            return false;
        results.clear();
        for (const QString &name : shared) {
            ItemResult r;
            if (!read_result(folder, name, r)) {
                error = "no result for " + name.toStdString() + " in " + folder.toStdString();
                return false;
            }
            results.push_back(r);
        }
        return true;
    };
    // Tunes the library at `candidate` and takes it when it stands better. False, with `error`,
    // when the tune cannot run.
    const auto try_values = [&](const Values &candidate, bool &taken) {
        taken = false;
        if (candidate == current)
            return true;
        std::vector<ItemResult> results;
        if (!tune_at(candidate, results))
            return false;
        ++s.rounds;
        ConfigValues values = file_values;
        for (const auto &[index, value] : candidate)
            values[static_cast<size_t>(index)] = static_cast<int>(value);
        std::vector<JointWindow> now = joint_windows(results, values);
        const Standing now_standing = standing_of(results, now);
        if (now_standing.better_than(standing)) {
            current = candidate;
            windows = std::move(now);
            standing = now_standing;
            taken = true;
        }
        return true;
    };

    // Coordinate ascent: each round moves the settings towards the middles of their windows at the
    // values reached so far (every window moves with the other settings), all together first, and
    // when that does not stand better, one setting at a time, the one of the smallest margin
    // first, at the whole, half and a quarter of its way. Stable when no move stands better.
    for (int round = 0; round < max_rounds; ++round) {
        const Values target = middles(windows);
        std::vector<const JointWindow *> moving;
        for (const JointWindow &w : windows)
            if (target.at(config_value_index(w.setting)) != current.at(config_value_index(w.setting)))
                moving.push_back(&w);
        if (moving.empty())
            break;  // every setting at the middle of its window
        std::stable_sort(moving.begin(), moving.end(),
                         [](const JointWindow *a, const JointWindow *b) { return a->margin() < b->margin(); });
        // `moving` points into `windows`: its settings are read before a move replaces them.
        std::vector<int> order;
        for (const JointWindow *w : moving)
            order.push_back(config_value_index(w->setting));
        bool taken = false;
        if (order.size() > 1 && !try_values(target, taken))
            return false;
        for (size_t i = 0; !taken && i < order.size(); ++i) {
            const int index = order[i];
            for (const int divisor : {1, 2, 4}) {
                Values one = current;
                one[index] = target.at(index);
                if (!try_values(part_way(current, one, divisor), taken))
                    return false;
                if (taken)
                    break;
            }
        }
        if (!taken)
            break;
    }

    s.found = standing.right;
    s.windows = windows;
    s.margin_in_force = all_right(first) ? smallest_margin(s.in_force) : -1;
    s.margin = standing.right ? smallest_margin(windows) : -1;
    s.values.clear();
    for (const auto &[index, value] : current)
        s.values.push_back({index, static_cast<int>(value)});
    return true;
}

QByteArray suggested_master_text(const SuiteLibrary &library, const Suggestion &suggestion)
{
    QFile file(library.master);
    const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    return master_text_with(content, suggestion.values);
}
