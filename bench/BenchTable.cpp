/*
 * Keeps benchmark rows in the order they are added and renders the same list in two ways: text()
 * as aligned columns for reading, json() as a document for other programs. Only text() rounds to a
 * row's decimals; json() writes the value as held. A missing row shows "-" in the one and null in
 * the other.
 */
#include "bench/BenchTable.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace {

std::string formatValue(const BenchTable::Row &row)
{
    if (row.missing)
        return "-";
    char text[64];
    // With decimals 2 and unit "s", a value of 1.154 becomes "1.15 s".
    std::snprintf(text, sizeof text, "%.*f", row.decimals, row.value);
    return row.unit.empty() ? std::string(text) : std::string(text) + " " + row.unit;
}

std::string metText(const BenchTable::Row &row)
{
    if (!row.met)
        return std::string();
    return *row.met ? "met" : "NOT MET";
}

std::string pad(const std::string &text, size_t width)
{
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

} // namespace

// Leaves target empty, met unset and missing false; a caller that holds the figure to a limit
// fills in target and met before add().
BenchTable::Row BenchTable::row(const std::string &section, const std::string &figure, double value,
                                const std::string &unit, int decimals, const std::string &note)
{
    Row r;
    r.section = section;
    r.figure = figure;
    r.value = value;
    r.unit = unit;
    r.decimals = decimals;
    r.note = note;
    return r;
}

void BenchTable::addMissing(const std::string &section, const std::string &figure, const std::string &why)
{
    Row row;
    row.section = section;
    row.figure = figure;
    row.note = why;
    row.missing = true;
    rows_.push_back(std::move(row));
}

std::string BenchTable::text() const
{
    const std::vector<std::string> heads = {"section", "figure", "value", "target", "met", "note"};
    std::vector<std::vector<std::string>> cells;
    // Each line needs one cell per head, in the order of heads, because the widths are worked out
    // by that index.
    for (const Row &row : rows_)
        cells.push_back({row.section, row.figure, formatValue(row), row.target, metText(row), row.note});
    std::vector<size_t> widths;
    for (size_t c = 0; c < heads.size(); ++c) {
        size_t width = heads[c].size();
        for (const auto &line : cells)
            width = std::max(width, line[c].size());
        widths.push_back(width);
    }
    const auto lineOf = [&](const std::vector<std::string> &line) {
        std::string out;
        for (size_t c = 0; c < line.size(); ++c)
            out += c + 1 < line.size() ? pad(line[c], widths[c] + 2) : line[c];
        // The last cell is not padded, but when it is empty the padding of the cells before it
        // would trail.
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        return out + "\n";
    };
    std::string out = lineOf(heads);
    std::string previous;
    for (size_t i = 0; i < cells.size(); ++i) {
        // Only neighbouring rows are compared, so a section whose rows are not added together is
        // printed as several groups.
        if (i > 0 && rows_[i].section != previous)
            out += "\n";
        previous = rows_[i].section;
        out += lineOf(cells[i]);
    }
    return out;
}

std::string BenchTable::json(const std::string &label) const
{
    nlohmann::json rows = nlohmann::json::array();
    for (const Row &row : rows_) {
        nlohmann::json item = {{"section", row.section}, {"figure", row.figure}, {"unit", row.unit}};
        item["value"] = row.missing ? nlohmann::json(nullptr) : nlohmann::json(row.value);
        // Optional keys are left out rather than written empty, so a reader has to test for them.
        if (!row.target.empty())
            item["target"] = row.target;
        if (row.met)
            item["met"] = *row.met;
        if (!row.note.empty())
            item["note"] = row.note;
        rows.push_back(std::move(item));
    }
    return nlohmann::json{{"label", label}, {"rows", rows}}.dump(2) + "\n";
}
