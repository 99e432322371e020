.pragma library

// When a protocol form field is shown and when it must be filled: the
// conditions of the form schemas, read against the form's current values.

function asBoolean(value) {
    if (typeof value === "boolean")
        return value
    if (value === undefined || value === null)
        return false
    const text = String(value).toLowerCase()
    return text === "1" || text === "true" || text === "yes" || text === "on"
}

function matches(condition, values) {
    if (!condition || !condition.key)
        return true
    const current = values ? values[condition.key] : undefined
    if (condition.hasOwnProperty("notEquals"))
        return !equalsExpected(current, condition.notEquals)
    return equalsExpected(current, condition.hasOwnProperty("equals") ? condition.equals : undefined)
}

function equalsExpected(current, expected) {
    if (expected === undefined || typeof expected === "boolean")
        return asBoolean(current) === (expected === undefined ? true : expected)
    return String(current === undefined || current === null ? "" : current) === String(expected)
}

function isVisible(field, values) {
    if (field.visible === false)
        return false
    return matches(field.visibleWhen, values)
}

function isRequired(field, values) {
    if (field.type === "note")
        return false
    if (field.requiredWhen)
        return matches(field.requiredWhen, values)
    return field.required === true
}
