#include "log_redactor.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace {

// A rule replaces every match of its pattern. It can only match a text
// that contains one of its guards (lower-case literals, compared with the
// text's case folding when the rule ignores case), so most texts skip the
// regular expression altogether.
struct Rule {
    QRegularExpression pattern;
    QString replacement;
    bool ignoreCase;
    QStringList guards;

    bool MayMatch(const QString& text, const QString& folded) const
    {
        const QString& haystack = ignoreCase ? folded : text;
        return std::any_of(guards.cbegin(), guards.cend(),
                           [&haystack](const QString& guard) { return haystack.contains(guard); });
    }
};

// Key names that mark the value next to them as secret; also found inside
// longer names such as "db_password" or "x-auth-token".
const QString kSecretKeyNames = QStringLiteral(
    "pass(?:word|wd|phrase)?|pwd|secret|token|api[-_]?key|apikey|auth(?:orization)?|credential|"
    "private[-_]?key|access[-_]?key|client[-_]?secret|connection[-_]?string|conn[-_]?str");
// Every key name above contains one of these.
const QStringList kSecretKeyGuards{"pass", "pwd", "secret", "token", "api",
                                   "auth", "credential", "private", "access", "conn"};

Rule MakeRule(const QString& pattern, const QString& replacement, bool ignoreCase, const QStringList& guards)
{
    QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption;
    if (ignoreCase)
        options |= QRegularExpression::CaseInsensitiveOption;
    Rule rule{QRegularExpression(pattern, options), replacement, ignoreCase, guards};
    // Compile now, while the list is built under the static's guard, so
    // that concurrent Redact calls only ever match.
    rule.pattern.optimize();
    return rule;
}

Rule MakeKeyRule(const QString& pattern, const QString& replacement, const QStringList& guards = kSecretKeyGuards)
{
    return MakeRule(pattern.arg(kSecretKeyNames), replacement, true, guards);
}

// Applied in this order: the scheme rule must mask a bearer credential
// before the header rule masks the rest of its line, and the lookaheads
// of the later rules keep a value that is already masked from being
// masked twice.
std::vector<Rule> BuildRules()
{
    std::vector<Rule> rules;
    rules.push_back(MakeRule(QStringLiteral(R"re(\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]{8,})re"),
                             QStringLiteral(R"re(\1 [REDACTED])re"), true, {"bearer", "basic"}));
    rules.push_back(MakeRule(
        QStringLiteral(R"re((\b(?:Proxy-)?Authorization\s*[:=]\s*+)(?!\[REDACTED\])[^\r\n]+)re"),
        QStringLiteral(R"re(\1[REDACTED])re"), true, {"authorization"}));
    rules.push_back(MakeKeyRule(QStringLiteral(R"re(("[^"]*(?:%1)[^"]*"\s*:\s*)"(?:[^"\\]|\\.)*")re"),
                                QStringLiteral(R"re(\1"[REDACTED]")re")));
    rules.push_back(MakeKeyRule(
        QStringLiteral(
            R"re(\b([A-Za-z0-9_.-]*(?:%1)[A-Za-z0-9_.-]*\s*[=:]\s*+)(?!\[REDACTED\])("[^"]*"|'[^']*'|[^\s,;&"'}\]]+))re"),
        QStringLiteral(R"re(\1[REDACTED])re")));
    rules.push_back(MakeKeyRule(
        QStringLiteral(
            R"re((--[A-Za-z0-9-]*(?:%1)[A-Za-z0-9-]*\s++)(?!-|\[REDACTED\])("[^"]*"|'[^']*'|\S+))re"),
        QStringLiteral(R"re(\1[REDACTED])re"), {"--"}));
    rules.push_back(MakeRule(QStringLiteral(R"re(([A-Za-z][A-Za-z0-9+.-]*://[^\s:/@]+:)[^\s@/]+(@))re"),
                             QStringLiteral(R"re(\1[REDACTED]\2)re"), false, {"://"}));
    rules.push_back(
        MakeRule(QStringLiteral(R"re(\beyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]*)re"),
                 QStringLiteral("[REDACTED]"), false, {"eyJ"}));
    // Secret/publishable/restricted API keys, GitHub tokens, Slack tokens.
    rules.push_back(MakeRule(QStringLiteral(R"re(\b(?:[spr]k-[A-Za-z0-9_-]{16,})re"
                                            R"re(|gh[pousr]_[A-Za-z0-9]{20,})re"
                                            R"re(|xox[abprs]-[A-Za-z0-9-]{10,}))re"),
                             QStringLiteral("[REDACTED]"), false, {"k-", "gh", "xox"}));
    return rules;
}

// The case folding that the guards are compared with: ASCII by table, other
// characters by their Unicode folding (the Kelvin sign folds to "k", the
// long s to "s", as in the expressions' own case-insensitive matching).
// QString::toCaseFolded gives the same result, only much slower.
QString FoldCase(const QString& text)
{
    QString folded(text.size(), Qt::Uninitialized);
    QChar* out = folded.data();
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= u'A' && u <= u'Z')
            *out++ = QChar(u + (u'a' - u'A'));
        else
            *out++ = u < 0x80 ? c : c.toCaseFolded();
    }
    return folded;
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
    QString folded = FoldCase(result);
    for (const Rule& rule : Rules()) {
        if (!rule.MayMatch(result, folded))
            continue;
        result.replace(rule.pattern, rule.replacement);
        folded = FoldCase(result);
    }
    return result;
}

}  // namespace LogRedactor
