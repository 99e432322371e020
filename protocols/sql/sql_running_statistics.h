#pragma once

#include <QtGlobal>

#include <algorithm>
#include <optional>

// The cheap running figures of one tag table as "tag_metadata" holds them:
// count, sum, sum of squares, largest and smallest value. Values are folded
// in one at a time, in the order they were stored, so a batch of values
// gives to the last digit what storing them one by one gives.
struct SqlRunningStatistics {
    // Whether "tag_metadata" holds a row for the table (counted or not).
    bool rowExists = false;
    qint64 count = 0;
    double sum = 0.0;
    double squares = 0.0;
    std::optional<double> maximum;
    std::optional<double> minimum;

    void Add(double value)
    {
        if (count < 1 || !maximum || !minimum) {
            maximum = value;
            minimum = value;
        } else {
            if (*maximum < value)
                maximum = value;
            if (value < *minimum)
                minimum = value;
        }
        count = std::max<qint64>(count, 0) + 1;
        sum += value;
        squares += value * value;
    }

    std::optional<double> Average() const
    {
        return count > 0 ? std::optional<double>(sum / count) : std::nullopt;
    }
};
