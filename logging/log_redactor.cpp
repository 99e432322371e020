#include "log_redactor.h"

#include <QRegularExpression>

#include <vector>

namespace {

struct Rule {
    QRegularExpression pattern;
    QString replacement;
};

// Key names that mark the value next to them as secret; also found inside
// longer names such as "db_password" or "x-auth-token".
const QString kSecretKeyNames = QStringLiteral(
    "pass(?:word|wd|phrase)?|pwd|secret|token|api[-_]?key|apikey|auth(?:orization)?|credential|"
    "private[-_]?key|access[-_]?key|client[-_]?secret|connection[-_]?string|conn[-_]?str");

Rule MakeRule(const QString& pattern, const QString& replacement, bool ignoreCase)
{
    QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption;
    if (ignoreCase)
        options |= QRegularExpression::CaseInsensitiveOption;
    Rule rule{QRegularExpression(pattern, options), replacement};
    // Compile now, while the list is built under the static's guard, so
    // that concurrent Redact calls only ever match.
    rule.pattern.optimize();
    return rule;
}

Rule MakeKeyRule(const QString& pattern, const QString& replacement)
{
    return MakeRule(pattern.arg(kSecretKeyNames), replacement, true);
}

// Applied in this order: the scheme rule must mask a bearer credential
// before the header rule masks the rest of its line, and the lookaheads
// of the later rules keep a value that is already masked from being
// masked twice.
std::vector<Rule> BuildRules()
{
    std::vector<Rule> rules;
    rules.push_back(MakeRule(QStringLiteral(R"re(\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]{8,})re"),
                             QStringLiteral(R"re(\1 [REDACTED])re"), true));
    rules.push_back(MakeRule(
        QStringLiteral(R"re((\b(?:Proxy-)?Authorization\s*[:=]\s*+)(?!\[REDACTED\])[^\r\n]+)re"),
        QStringLiteral(R"re(\1[REDACTED])re"), true));
    rules.push_back(MakeKeyRule(QStringLiteral(R"re(("[^"]*(?:%1)[^"]*"\s*:\s*)"(?:[^"\\]|\\.)*")re"),
                                QStringLiteral(R"re(\1"[REDACTED]")re")));
    rules.push_back(MakeKeyRule(
        QStringLiteral(
            R"re(\b([A-Za-z0-9_.-]*(?:%1)[A-Za-z0-9_.-]*\s*[=:]\s*+)(?!\[REDACTED\])("[^"]*"|'[^']*'|[^\s,;&"'}\]]+))re"),
        QStringLiteral(R"re(\1[REDACTED])re")));
    rules.push_back(MakeKeyRule(
        QStringLiteral(
            R"re((--[A-Za-z0-9-]*(?:%1)[A-Za-z0-9-]*\s++)(?!-|\[REDACTED\])("[^"]*"|'[^']*'|\S+))re"),
        QStringLiteral(R"re(\1[REDACTED])re")));
    rules.push_back(MakeRule(QStringLiteral(R"re(([A-Za-z][A-Za-z0-9+.-]*://[^\s:/@]+:)[^\s@/]+(@))re"),
                             QStringLiteral(R"re(\1[REDACTED]\2)re"), false));
    rules.push_back(
        MakeRule(QStringLiteral(R"re(\beyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]*)re"),
                 QStringLiteral("[REDACTED]"), false));
    // Secret/publishable/restricted API keys, GitHub tokens, Slack tokens.
    rules.push_back(MakeRule(QStringLiteral(R"re(\b(?:[spr]k-[A-Za-z0-9_-]{16,})re"
                                            R"re(|gh[pousr]_[A-Za-z0-9]{20,})re"
                                            R"re(|xox[abprs]-[A-Za-z0-9-]{10,}))re"),
                             QStringLiteral("[REDACTED]"), false));
    return rules;
}

const std::vector<Rule>& Rules()
{
    static const std::vector<Rule> rules = BuildRules();
    return rules;
}

}  // namespace

namespace LogRedactor {

QString Redact(const QString& text)
{
    if (text.isEmpty())
        return text;
    QString result = text;
    for (const Rule& rule : Rules())
        result.replace(rule.pattern, rule.replacement);
    return result;
}

}  // namespace LogRedactor
