#include "log_redactor.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <array>
#include <vector>

namespace {

// Key names that mark the value next to them as secret; also found inside
// longer names such as "db_password" or "x-auth-token".
const QString kSecretKeyNames = QStringLiteral(
    "pass(?:word|wd|phrase)?|pwd|secret|token|api[-_]?key|apikey|auth(?:orization)?|credential|"
    "private[-_]?key|access[-_]?key|client[-_]?secret|connection[-_]?string|conn[-_]?str");
// Every key name above contains one of these.
const QStringList kSecretKeyGuards{"pass", "pwd", "secret", "token", "api",
                                   "auth", "credential", "private", "access", "conn"};

// The case folding that guards are looked for in: ASCII by table, other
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

// Guards are lower-case literals of which a text must contain at least one
// for a rule to be able to match; most texts contain none, and then skip
// the rule's expression. A guard found where the rule still does not match
// costs only the match attempt, so the guards are looked for in the folded
// text even for the rules that respect case.
class Guards {
public:
    // The bit of each literal, added on first use.
    quint32 Mask(const QStringList& literals)
    {
        quint32 mask = 0;
        for (const QString& literal : literals) {
            qsizetype index = literals_.indexOf(literal);
            if (index < 0) {
                index = literals_.size();
                Q_ASSERT(index < 32 && !literal.isEmpty() && literal.front().unicode() < 0x80);
                literals_ << literal;
                byFirstChar_[literal.front().unicode()].push_back(static_cast<int>(index));
            }
            mask |= 1u << index;
        }
        return mask;
    }

    // The bits of the literals that occur in folded, in one pass.
    quint32 Present(QStringView folded) const
    {
        quint32 present = 0;
        for (qsizetype i = 0; i < folded.size(); ++i) {
            const char16_t c = folded[i].unicode();
            if (c >= 0x80)
                continue;
            for (const int index : byFirstChar_[c]) {
                const QString& literal = literals_[index];
                if (folded.size() - i >= literal.size()
                    && std::equal(literal.cbegin(), literal.cend(), folded.cbegin() + i)) {
                    present |= 1u << index;
                }
            }
        }
        return present;
    }

private:
    QStringList literals_;
    std::array<std::vector<int>, 0x80> byFirstChar_;
};

struct Rule {
    QRegularExpression pattern;
    QString replacement;
    quint32 guards;
};

struct RuleSet {
    std::vector<Rule> rules;
    Guards guards;

    void Add(const QString& pattern, const QString& replacement, bool ignoreCase, const QStringList& guardLiterals)
    {
        QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption;
        if (ignoreCase)
            options |= QRegularExpression::CaseInsensitiveOption;
        Rule rule{QRegularExpression(pattern, options), replacement, guards.Mask(guardLiterals)};
        // Compile now, while the set is built under the static's guard, so
        // that concurrent Redact calls only ever match.
        rule.pattern.optimize();
        rules.push_back(std::move(rule));
    }

    void AddKeyRule(const QString& pattern, const QString& replacement, const QStringList& guardLiterals)
    {
        Add(pattern.arg(kSecretKeyNames), replacement, true, guardLiterals);
    }
};

// Applied in this order: the scheme rule must mask a bearer credential
// before the header rule masks the rest of its line, and the lookaheads
// of the later rules keep a value that is already masked from being
// masked twice.
RuleSet BuildRules()
{
    RuleSet set;
    set.Add(QStringLiteral(R"re(\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]{8,})re"), QStringLiteral(R"re(\1 [REDACTED])re"),
            true, {"bearer", "basic"});
    set.Add(QStringLiteral(R"re((\b(?:Proxy-)?Authorization\s*[:=]\s*+)(?!\[REDACTED\])[^\r\n]+)re"),
            QStringLiteral(R"re(\1[REDACTED])re"), true, {"authorization"});
    set.AddKeyRule(QStringLiteral(R"re(("[^"]*(?:%1)[^"]*"\s*:\s*)"(?:[^"\\]|\\.)*")re"),
                   QStringLiteral(R"re(\1"[REDACTED]")re"), kSecretKeyGuards);
    set.AddKeyRule(
        QStringLiteral(
            R"re(\b([A-Za-z0-9_.-]*(?:%1)[A-Za-z0-9_.-]*\s*[=:]\s*+)(?!\[REDACTED\])("[^"]*"|'[^']*'|[^\s,;&"'}\]]+))re"),
        QStringLiteral(R"re(\1[REDACTED])re"), kSecretKeyGuards);
    set.AddKeyRule(
        QStringLiteral(R"re((--[A-Za-z0-9-]*(?:%1)[A-Za-z0-9-]*\s++)(?!-|\[REDACTED\])("[^"]*"|'[^']*'|\S+))re"),
        QStringLiteral(R"re(\1[REDACTED])re"), {"--"});
    set.Add(QStringLiteral(R"re(([A-Za-z][A-Za-z0-9+.-]*://[^\s:/@]+:)[^\s@/]+(@))re"),
            QStringLiteral(R"re(\1[REDACTED]\2)re"), false, {"://"});
    set.Add(QStringLiteral(R"re(\beyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]*)re"),
            QStringLiteral("[REDACTED]"), false, {"eyj"});
    // Secret/publishable/restricted API keys, GitHub tokens, Slack tokens.
    set.Add(QStringLiteral(R"re(\b(?:[spr]k-[A-Za-z0-9_-]{16,})re"
                           R"re(|gh[pousr]_[A-Za-z0-9]{20,})re"
                           R"re(|xox[abprs]-[A-Za-z0-9-]{10,}))re"),
            QStringLiteral("[REDACTED]"), false, {"k-", "gh", "xox"});
    return set;
}

const RuleSet& Rules()
{
    static const RuleSet set = BuildRules();
    return set;
}

}  // namespace

namespace LogRedactor {

QString Redact(const QString& text)
{
    if (text.isEmpty())
        return text;
    const RuleSet& set = Rules();
    QString result = text;
    // Looked for once: a replacement puts the bracketed mask between the
    // parts it joins, and no guard holds a bracket, so masking never makes
    // a guard appear (it may remove one, which costs only a match attempt).
    const quint32 present = set.guards.Present(FoldCase(result));
    for (const Rule& rule : set.rules) {
        if ((rule.guards & present) != 0)
            result.replace(rule.pattern, rule.replacement);
    }
    return result;
}

}  // namespace LogRedactor
