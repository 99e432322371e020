pragma Singleton
import QtQuick
import "../workspace"

// The one theme every page reads, so a page never picks colours of its own.
WorkspaceTheme {}
