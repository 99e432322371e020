.pragma library

// The rules of the links editor's two small forms: which tag form fields
// are shown and filled, what the script form starts from and when it may be
// saved, and how the picked script file becomes a local path. The fields
// themselves come from the editor; nothing here knows a protocol type.
.import "FormConditions.js" as FormConditions

const kIntMax = 2147483647

const outputTypes = [{ label: "JSON", value: 0 }, { label: "String", value: 1 },
                     { label: "Number", value: 2 }, { label: "Raw", value: 3 }]

function blank(value) {
    return value === undefined || value === null || String(value).trim() === ""
}

function numeric(value) {
    return !blank(value) && isFinite(Number(String(value).trim()))
}

function shown(field, values) {
    return FormConditions.matches(field.visibleWhen, values)
}

// A required decimal left blank passes: only a typed value must be a number.
function filled(field, value) {
    switch (field.type) {
    case "number": return numeric(value)
    case "decimal": return blank(value) || numeric(value)
    case "combo": return value !== undefined && value !== null && String(value) !== ""
    default: return !blank(value)
    }
}

function canSave(fields, values) {
    return (fields || []).every(field => !field.required || !shown(field, values) || filled(field, values[field.key]))
}

// The option the combo shows: the stored value's, else the first.
function optionIndex(options, value) {
    const index = (options || []).findIndex(option => String(option.value) === String(value))
    return index < 0 ? 0 : index
}

// What a number field stores for the typed text: an emptied field 0.
function typedNumber(text) {
    const number = parseInt(String(text).trim(), 10)
    return isNaN(number) ? 0 : number
}

function withValue(values, key, value) {
    const copy = Object.assign({}, values)
    copy[key] = value
    return copy
}

function emptyScriptFormValues() {
    return { scriptPath: "", scriptCommand: "", scriptInputs: "", scriptTimeout: 3000, scriptReturnType: 1,
             scriptEnabled: true }
}

const scriptKeys = Object.keys(emptyScriptFormValues())

// The six script values of a map, the defaults where it has none.
function scriptValuesOf(values) {
    const script = emptyScriptFormValues()
    for (const key of scriptKeys) {
        if (values && values[key] !== undefined && values[key] !== null)
            script[key] = values[key]
    }
    return script
}

function hasScriptText(values) {
    return !blank(values.scriptPath) || !blank(values.scriptCommand) || !blank(values.scriptInputs)
}

function timeoutValid(values) {
    return numeric(values.scriptTimeout) && Number(values.scriptTimeout) > 0
}

// Typed time-out text: below 1 or no number reads as 1.
function typedTimeout(text) {
    const number = parseInt(String(text).trim(), 10)
    return isNaN(number) || number < 1 ? 1 : Math.min(number, kIntMax)
}

function outputTypeIndex(value) {
    const index = outputTypes.findIndex(option => option.value === Number(value))
    return index < 0 ? 1 : index
}

// A chosen file as a local path: without "file://", percent-decoded.
function localPath(url) {
    let text = String(url)
    if (text.startsWith("file://"))
        text = text.substring("file://".length)
    try {
        return decodeURIComponent(text)
    } catch (error) {
        return text
    }
}
