.pragma library

// The values of a protocol form: what each field starts with, how a stored
// value is read into it, what blocks saving, and what Save hands back.
.import "FormConditions.js" as FormConditions

const kIntMin = -2147483648
const kIntMax = 2147483647

function lowest(field) { return field.min !== undefined ? Number(field.min) : kIntMin }
function highest(field) { return field.max !== undefined ? Number(field.max) : kIntMax }

function parseWhole(value) {
    if (typeof value === "number")
        return Number.isInteger(value) ? value : NaN
    const text = String(value === undefined || value === null ? "" : value).trim()
    return /^[+-]?[0-9]+$/.test(text) ? parseInt(text, 10) : NaN
}

function optionValue(option) {
    if (option !== null && typeof option === "object")
        return option.hasOwnProperty("value") ? option.value : option.label
    return option
}

function optionLabel(option) {
    if (option !== null && typeof option === "object")
        return String(option.hasOwnProperty("label") ? option.label : option.value)
    return String(option)
}

function asList(value) {
    const items = Array.isArray(value) ? value : String(value === undefined || value === null ? "" : value).split(",")
    const seen = []
    for (let i = 0; i < items.length; ++i) {
        const item = String(items[i]).trim()
        if (item !== "" && seen.indexOf(item) < 0)
            seen.push(item)
    }
    return seen
}

// A value already stored: a number that does not parse or lies outside the
// field's limits is brought into them, as it always was.
function storedNumber(field, value) {
    let number = parseWhole(value)
    if (isNaN(number))
        number = field.min !== undefined ? Number(field.min) : 0
    return Math.min(Math.max(number, lowest(field)), highest(field))
}

function initialValue(field) {
    switch (field.type) {
    case "combobox":
        if (field.default !== undefined)
            return field.default
        return field.options && field.options.length > 0 ? optionValue(field.options[0]) : ""
    case "switch":
        return field.default !== undefined ? FormConditions.asBoolean(field.default) : false
    case "multiselect":
        return field.default !== undefined ? asList(field.default) : []
    case "number":
        if (field.default !== undefined) {
            const parsed = parseWhole(field.default)
            return isNaN(parsed) ? field.default : parsed
        }
        return field.min !== undefined ? Number(field.min) : 0
    default:
        return field.default !== undefined ? field.default : ""
    }
}

function fromStored(field, value) {
    switch (field.type) {
    case "number": return storedNumber(field, value)
    case "switch": return FormConditions.asBoolean(value)
    case "multiselect": return asList(value)
    default: return value
    }
}

function initialValues(fields, stored) {
    const values = {}
    for (let i = 0; i < fields.length; ++i) {
        const field = fields[i]
        if (field.type === "note")
            continue
        values[field.key] = stored && stored.hasOwnProperty(field.key) ? fromStored(field, stored[field.key])
                                                                      : initialValue(field)
    }
    return values
}

function isEmpty(field, value) {
    if (field.type === "switch")
        return false
    if (field.type === "multiselect")
        return asList(value).length === 0
    return value === undefined || value === null || String(value).trim() === ""
}

// What a typed number is wrong with, or "": a mistyped or out-of-range
// number is shown to the user, never quietly replaced.
function numberError(field, value) {
    if (field.type !== "number" || isEmpty(field, value))
        return ""
    const number = parseWhole(value)
    if (!isNaN(number) && number >= lowest(field) && number <= highest(field))
        return ""
    return qsTr("Enter a whole number from %1 to %2.").arg(String(lowest(field))).arg(String(highest(field)))
}

// The message under a field, or "".
function fieldError(field, values) {
    if (!FormConditions.isVisible(field, values))
        return ""
    const value = values[field.key]
    if (FormConditions.isRequired(field, values) && isEmpty(field, value))
        return qsTr("This field is required.")
    return numberError(field, value)
}

function canSave(fields, values) {
    if (!fields || fields.length === 0)
        return false
    for (let i = 0; i < fields.length; ++i) {
        if (!fields[i].key || fieldError(fields[i], values) !== "")
            return false
    }
    return true
}

function returnedValues(fields, values) {
    const returned = {}
    for (let i = 0; i < fields.length; ++i) {
        const field = fields[i]
        if (!field.key || field.type === "note")
            continue
        const value = values[field.key]
        if (field.type === "number")
            returned[field.key] = isEmpty(field, value) || numberError(field, value) !== "" ? storedNumber(field, value)
                                                                                          : parseWhole(value)
        else if (field.type === "switch")
            returned[field.key] = FormConditions.asBoolean(value)
        else if (field.type === "multiselect")
            returned[field.key] = asList(value)
        else
            returned[field.key] = value
    }
    return returned
}
