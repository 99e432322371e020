import QtQuick
import QtQuick.Controls
import QtQuick.Window

// The main window: the sign-in page or the main page, and the window's
// answers to the tray and to closing.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    title: qsTr("Korvane")
    visible: true
    width: Screen.desktopAvailableWidth
    height: Screen.desktopAvailableHeight
    minimumWidth: 600
    minimumHeight: 600
    color: "black"

    property bool firstFrameDone: false
    property bool signedIn: manager.isUserLoggedIn()
    // Until the first frame decides whether the welcome box shows, and while
    // it does, messages about protocols wait.
    property bool welcomeDue: true

    Binding {
        target: manager
        property: "protocolMessagesAllowed"
        value: window.signedIn && !window.welcomeDue
    }

    onVisibilityChanged: function (visibility) { manager.visibilityChanged(visibility) }
    onWindowStateChanged: function (state) {
        if (state !== Qt.WindowNoState)
            return
        if (firstFrameDone) {
            width = 600
            height = 600
        } else {
            window.showMaximized()
        }
    }
    onFrameSwapped: {
        if (firstFrameDone)
            return
        firstFrameDone = true
        if (signedIn) {
            welcomeDue = false
            return
        }
        Qt.callLater(function () {
            manager.showMessage(qsTr("Welcome to Korvane!"),
                                qsTr("Please set your computer to never sleep while using Korvane. Sleep mode can interrupt the app and cause unexpected logouts."),
                                qsTr("Welcome — Korvane"),
                                () => { window.welcomeDue = false })
        })
    }

    // Without a tray there is no way back to a hidden window: closing then
    // means quitting.
    onClosing: function (close) {
        close.accepted = false
        if (manager.systemTrayAvailable())
            window.hide()
        else
            manager.requestQuit()
    }

    Connections {
        target: manager
        function onRestoreWindow() { window.show(); window.visibility = Window.Windowed }
        function onMaximizeWindow() { window.show(); window.visibility = Window.Maximized }
        function onMinimizeWindow() { window.hide() }
        function onQuitApp() { Qt.quit() }
        // The page that asked is replaced only once its handler returned.
        function onSignOutUser() { Qt.callLater(function () { window.signedIn = false }) }
        function onAuthResponseChanged(response) {
            if (response === "USER_AUTENTICATED")
                Qt.callLater(function () { window.signedIn = true })
        }
    }

    Loader {
        anchors.fill: parent
        sourceComponent: window.signedIn ? mainPage : loginPage
    }

    // Where the keyboard is, framed over the control that has it: thicker
    // than the style's own outline, in the accent colour, so it shows on the
    // dark ground. Framed however the focus came there (Tab, a click, a
    // dialog that closed and gave it back), since a key pressed now acts on
    // that control all the same.
    Rectangle {
        objectName: "focusRing"
        readonly property Item target: window.activeFocusItem
        parent: target && target.activeFocusOnTab === true ? target : null
        visible: parent !== null
        anchors.fill: parent
        anchors.margins: -3
        z: 1000
        radius: 3
        color: "transparent"
        border.width: 2
        border.color: window.palette.highlight
        Accessible.ignored: true
    }

    // The sign-in page takes no keys until the welcome box has been answered:
    // what is typed at once goes nowhere, rather than half into the e-mail
    // field and the rest into a box that appeared meanwhile.
    Component {
        id: loginPage
        LoginPage { held: window.welcomeDue }
    }

    Component {
        id: mainPage
        MainPage {}
    }
}
