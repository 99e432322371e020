.pragma library

// Reading the log format ("[time] [protocol name X] [type=Y] [LEVEL=Z] text")
// into the logs window's rows, and the rows into rich text.

function splitLines(text) {
    return String(text || "").split(/\r?\n/).filter(function (line) { return line.trim() !== "" })
}

function normalizeName(text) {
    return String(text || "").trim().toUpperCase().replace(/[^A-Z0-9]+/g, "_").replace(/^_+|_+$/g, "")
}

var levelPattern = /\[\s*LEVEL\s*=\s*([^\]]*)\]/i
var typePattern = /\[\s*TYPE\s*=\s*([^\]]*)\]/i
var protocolPattern = /\[\s*(?:protocol name|protocol_name|protocol)\s*=?\s*([^\]]*)\]/i
var timestampPattern = /^\[(\d{4}-\d{2}-\d{2} [0-9:.]+)\]\s*/

function parseLine(line) {
    var level = ""
    var match = levelPattern.exec(line)
    if (match) {
        level = match[1].trim().toUpperCase()
        if (level === "WARN")
            level = "WARNING"
    }
    match = typePattern.exec(line)
    var type = match ? normalizeName(match[1]) : ""
    match = protocolPattern.exec(line)
    var protocol = match ? match[1].trim() : ""
    match = timestampPattern.exec(line)
    var timestamp = match ? match[1] : ""
    var message = line.replace(timestampPattern, "")
    message = message.replace(new RegExp(levelPattern.source, "gi"), "")
                     .replace(new RegExp(typePattern.source, "gi"), "")
                     .replace(new RegExp(protocolPattern.source, "gi"), "")
                     .replace(/\s{2,}/g, " ").trim()
    // An error event carries its level once more in front of its text; the
    // row shows the level in its own column already.
    var repeated = "[" + level + "]"
    if (level !== "" && message.substring(0, repeated.length).toUpperCase() === repeated)
        message = message.substring(repeated.length).trim()
    if (message === "")
        message = line
    return { level: level, type: type, protocol: protocol, timestamp: timestamp, message: message }
}

function escapeHtml(text) {
    return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;")
}

// The first entry whose normalised name matches, else the fallback name's
// entry, else the fallback value.
function legendField(entries, name, field, fallbackName, fallbackValue) {
    var wanted = normalizeName(name)
    var i
    for (i = 0; i < entries.length; ++i) {
        if (wanted !== "" && normalizeName(entries[i].name) === wanted)
            return entries[i][field]
    }
    if (fallbackName) {
        var fallback = normalizeName(fallbackName)
        for (i = 0; i < entries.length; ++i) {
            if (normalizeName(entries[i].name) === fallback)
                return entries[i][field]
        }
    }
    return fallbackValue
}

function shownTypeLegend(supported, lines, neutral) {
    var entries = supported.slice()
    var known = {}
    entries.forEach(function (entry) { known[normalizeName(entry.name)] = true })
    lines.forEach(function (line) {
        var type = parseLine(line).type
        if (type === "" || known[type])
            return
        known[type] = true
        entries.push({ name: type, color: legendField(supported, type, "color", "Undefined", neutral),
                       meaning: qsTranslate("LogsWindow", "Entries from protocol type: %1").arg(type) })
    })
    entries.sort(function (a, b) { return a.name < b.name ? -1 : (a.name > b.name ? 1 : 0) })
    return entries
}

function badge(text, color, neutral) {
    var shown = text === "" ? "-" : text
    var background = text === "" ? neutral : color
    return "<span style=\"background-color:" + background + "; color:white; font-weight:bold; "
         + "white-space:nowrap;\">&nbsp;" + escapeHtml(shown) + "&nbsp;</span>"
}

// The badges and the time are never broken; the message takes the width
// that is left and wraps between words.
function renderRows(lines, theme) {
    var fixed = "white-space:nowrap; "
    var head = "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"4\" style=\"background-color:" + theme.surface + ";\">"
             + "<tr style=\"color:" + theme.mutedText + "; font-weight:bold;\">"
             + "<td style=\"" + fixed + "\">PROTOCOL</td><td style=\"" + fixed + "\">TIMESTAMP</td>"
             + "<td style=\"" + fixed + "\">LEVEL</td><td style=\"" + fixed + "\">PROTOCOL TYPE</td>"
             + "<td width=\"100%\">MESSAGE</td></tr>"
    var rows = lines.map(function (line) {
        var row = parseLine(line)
        var protocolColor = legendField(theme.typeLegend, row.type, "color", "Undefined", theme.neutral)
        var levelColor = legendField(theme.levelLegend, row.level, "color", "", theme.neutral)
        return "<tr>"
             + "<td style=\"" + fixed + "\">" + badge(row.protocol, protocolColor, theme.neutral) + "</td>"
             + "<td style=\"" + fixed + "color:" + theme.mutedText + ";\">"
             + escapeHtml(row.timestamp === "" ? "-" : row.timestamp) + "</td>"
             + "<td style=\"" + fixed + "\">" + badge(row.level, levelColor, theme.neutral) + "</td>"
             + "<td style=\"" + fixed + "\">" + badge(row.type, protocolColor, theme.neutral) + "</td>"
             + "<td style=\"color:" + theme.text + ";\">" + escapeHtml(row.message) + "</td></tr>"
    })
    return head + rows.join("") + "</table>"
}
