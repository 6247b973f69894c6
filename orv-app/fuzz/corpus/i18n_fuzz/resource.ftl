# The English default of Lumivo: every UI string lives here.
# To add a language, copy this file to locales/LANG.ftl (LANG being the language tag) and translate the values.

app-tagline = Record your screen, then make it shine.

## Home
home-new-recording = New recording
home-source-display = Display
home-source-window = Window
home-source-area = Area
home-window = Window
home-window-refresh = Refresh the list
home-window-none = No windows to record. Open an app and press refresh.
home-pick-window = Pick the window to record first.
home-area-none = No area selected yet
home-area-size = Area { $width } × { $height }
home-area-select = Select area
area-hint = Drag to select an area. Enter records, Esc cancels.
area-record = Record area
home-display = Display
home-microphone = Microphone
home-system-audio = System audio
home-countdown = 3-second countdown
home-fps = Frame rate
home-start = Start recording
home-start-hint = Or press { $shortcut } in any app to pick a display, window or area
home-shortcut = Record shortcut
home-shortcut-taken = { $shortcut } is already used by another app. Pick another shortcut.
home-projects = Projects
home-search = Search
