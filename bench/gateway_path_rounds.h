#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// Rounds of the broker alone and the gateway, one after the other with the
// same offered load, each a run of this program of its own (arguments: its
// arguments but the rounds and the comparison). The broker alone swings by
// a third between runs of the same setting, so one pair says little: each
// round's pair is printed, and the median share over the rounds. Rounds
// alternate which of the two goes first, so a machine growing busier or
// quieter meanwhile does not favour either.
// Gives the program's exit code.
int RunGatewayPathRounds(const QStringList& arguments, int rounds);

// What a run of this program printed, key=value pairs as they came; empty
// when it failed.
QMap<QString, QString> RunGatewayPath(const QStringList& arguments, double runSeconds);
