.pragma library

// A number with its noun in the right form: English has two, and no
// translation catalogue ships that would pick them from one "%n" text.
// one is the whole text for a single thing, many a text with %1 for the rest.
function counted(count, one, many) {
    return count === 1 ? one : many.arg(count)
}
