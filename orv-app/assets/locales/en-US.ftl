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
home-open-folder = Open folder
home-empty = No recordings yet. Press Start recording to make your first one.
home-delete = Delete
home-delete-confirm = Delete “{ $name }”? This can’t be undone.
home-cancel = Cancel
home-footer-encoder = H.264 encoding
home-footer-exports = Finished videos go to Videos, Lumivo, Exports
home-open-exports = Exports folder
home-what = What do you want to record?
home-fps-value = { $fps } fps
home-footer-hidden = App windows never appear in recordings
home-default-mic = Default microphone
home-no-mic = No microphone
home-recovered = Recovered recording

## Recording
rec-countdown-hint = Stop with { $shortcut }
rec-countdown-cancel = Cancel with Esc
rec-stop = Stop
rec-restart = Restart
rec-discard = Delete recording
rec-saving = Saving…
rec-error = Recording failed: { $error }

## Tray
tray-open = Open Lumivo
tray-record = Start or stop recording ({ $shortcut })
tray-quit = Quit

## Quick share
qs-title-default = Recording { $date }
qs-preparing = Preparing { $res } MP4, { $percent }%
qs-show = Show in folder
qs-rename = Rename
qs-drag-hint = Drag the preview into any chat, email or folder.
qs-unpin = Let it hide
qs-ready = Ready. Drag it into any app.
qs-copy = Copy
qs-save = Save as…
qs-edit = Edit
qs-delete = Delete take
qs-copied = Copied. Paste it into any chat.
qs-saved = Saved to { $path }
qs-pin = Keep on screen
qs-close = Close

## Editor
ed-back = Projects
ed-saved = Saved
ed-undo = Undo (Ctrl+Z)
ed-redo = Redo (Ctrl+Shift+Z)
ed-export = Export
ed-aspect-wide = 16:9
ed-aspect-vertical = 9:16
ed-aspect-square = 1:1
ed-aspect-portrait = 4:5
ed-aspect-source = Original
ed-fill = Fill frame and follow cursor
ed-play = Play (Space)
ed-pause = Pause (Space)
ed-tab-background = Background
ed-tab-cursor = Cursor
ed-tab-zoom = Zoom
ed-tab-motion = Motion
ed-tab-audio = Audio
ed-padding = Padding
ed-corners = Corners
ed-shadow = Shadow
ed-cursor-show = Show cursor
ed-cursor-size = Size
ed-cursor-smoothing = Smoothing
ed-cursor-ripple = Click ripple
ed-cursor-shake = Remove shakes
ed-cursor-idle = Hide when idle
ed-zoom-none = Select a zoom on the timeline or press Z to add one at the playhead.
ed-zoom-selected = Zoom from { $start } to { $end }
ed-zoom-follow = Follow cursor
ed-zoom-fixed = Fixed point
ed-zoom-level = Magnification
ed-zoom-x = Horizontal position
ed-zoom-y = Vertical position
ed-zoom-delete = Delete zoom
ed-zoom-amount = Auto-zoom amount
ed-zoom-redo = Redo auto-zooms
ed-zoom-add = Add zoom (Z)
ed-shadow-none = None
ed-shadow-soft = Soft
ed-shadow-medium = Medium
ed-shadow-strong = Strong
ed-smooth-off = Off
ed-smooth-light = Light
ed-smooth-medium = Medium
ed-smooth-heavy = Heavy
ed-camera-motion = Camera motion
ed-camera-slow = Slow
ed-camera-smooth = Smooth
ed-camera-quick = Quick
ed-camera-snappy = Snappy
ed-zoom-auto = Auto { $scale }×
ed-zoom-manual = Manual { $scale }×
ed-track-audio = Audio
ed-export-short = Export
ed-camera-speed = Camera speed
ed-motion-blur = Motion blur
ed-speed-typing = Speed up typing
ed-speed-idle = Speed up idle time
ed-mic-volume = Microphone
ed-system-volume = System audio
ed-split = Split (S)
ed-delete = Delete (Del)
ed-speed = Speed
ed-timeline-zoom = Timeline zoom
ed-track-clip = Clip
ed-track-zoom = Zoom
ed-track-clicks = Clicks

## Export
ex-title = Export
ex-resolution = Resolution
ex-fps = Frame rate
ex-quality = Quality
ex-quality-studio = Studio
ex-quality-social = Social
ex-quality-web = Web
ex-quality-small = Small
ex-estimate = About { $size }, { $width } × { $height }
ex-start = Export MP4
ex-cancel = Cancel
ex-running = Exporting… { $percent }%
ex-done = Export finished
ex-show = Show in folder
ex-copy = Copy
ex-failed = Export failed: { $error }
ex-background = The export goes on while you keep working.
ex-destination = Saved to the Exports folder next to your projects.
ex-open = Open video

## Crop, privacy masks, GIF
ed-tab-crop = Crop
ed-crop-left = Left
ed-crop-right = Right
ed-crop-top = Top
ed-crop-bottom = Bottom
ed-crop-reset = Reset crop
ed-crop-hint = Cut away the edges of the recording, such as the taskbar or browser tabs. The cursor is hidden while it is outside the crop.
ed-tab-privacy = Privacy
ed-mask-add = Blur an area
ed-mask-hint = Hide passwords, e-mails and tokens. Drag the box on the preview to move it, drag a corner to resize it, and drag its block on the timeline to set when it shows.
ed-mask-mosaic = Mosaic
ed-mask-blur = Blur
ed-mask-strength = Strength
ed-mask-selected = Shown from { $start } to { $end }
ed-mask-delete = Remove blur
ex-format-mp4 = MP4 video
ex-format-gif = GIF
ex-gif-note = Loops forever, no sound. Best for short clips in chats, docs and READMEs.

## Source bar (record shortcut), editor shortcuts
bar-pick-window = Choose a window…
bar-record = Record
bar-search-window = Search windows
bar-primary = main
ed-shortcuts = Keyboard shortcuts
ed-key-play = Play / pause
ed-key-zoom = Add a zoom at the playhead
ed-key-blur = Blur an area at the playhead
ed-key-split = Split the clip at the playhead
ed-key-trim = Mark 2 s at the playhead to cut (then Delete)
ed-key-delete = Delete the selection
ed-key-cycle = Select the next / previous zoom or blur
ed-key-deselect = Clear the selection
ed-key-frame = One frame back / forward
ed-key-second = One second back / forward
ed-key-ends = Jump to the start / end
ed-key-tl-zoom = Zoom the timeline
ed-key-tl-pan = Scroll the timeline
ed-key-tl-fit = Show the whole timeline
ed-key-open-app = Open the app from anywhere
ed-padding-fill = Padding and corners are off while "Fill frame and follow cursor" is on: the recording covers the whole frame.
ed-fill-off = Turn off Fill frame

## Settings, usage statistics
set-title = Settings
set-usage = Send anonymous usage statistics
set-usage-about = Helps us see which features are used: for example, that a window was recorded or a GIF was exported. Never your videos, sound, file or window names, or anything you type.
set-version = Version { $version }
usage-notice = Anonymous usage statistics are on. They never include your recordings.
usage-notice-ok = Got it

## Joining clips
join-clips = Join clips
join-hint = Click clips in the order they should play.
join-count = { $count } selected
join-start = Join into one video
join-done = Joined video is ready
join-file = Joined video

## Camera
ed-tab-webcam = Camera
cam-none = This recording has no camera. Turn the camera on before you record.
cam-layout = Layout
cam-layout-hint = The camera sits over the screen. Add a different layout at the playhead:
cam-layout-overlay = Overlay
cam-layout-camera = Camera
cam-layout-split = Split
cam-layout-screen = Screen
cam-layout-remove = Remove layout
cam-show = Show camera
cam-mirror = Mirror
cam-shrink = Smaller during zooms
cam-drag-hint = Drag the camera on the preview to move it.
cam-shape = Shape
cam-size = Size
cam-zoomed-size = Size during zooms
cam-roundness = Roundness
cam-crop = Zoom
cam-crop-x = Horizontal position
cam-crop-y = Vertical position
cam-delay = Delay

## Sound
au-none = Nothing was recorded with sound.
au-mute-mic = Mute microphone
au-mute-system = Mute system audio
au-mode = Voice
au-mode-off = Off
au-mode-standard = Standard
au-mode-noise = Noise reduction
au-mode-loud = Loud
au-mode-off-about = Exactly as recorded.
au-mode-standard-about = Removes rumble and evens out the volume.
au-mode-noise-about = Also removes background noise. Runs on this PC.
au-mode-loud-about = Your voice at a steady, loud volume.
au-music = Background music
au-music-add = Add music
au-music-remove = Remove music
au-music-volume = Music volume
au-music-error = This file can’t be used: { $error }
au-duck = Quieter while you speak
au-clicks = Mouse click sound
au-clicks-volume = Click volume

## Devices
home-camera = Camera
home-no-camera = Not connected
home-mic-silent = The microphone is silent. Check that it isn’t muted.
bar-choose-mic = Choose a microphone
bar-choose-camera = Choose a camera
bar-no-camera = No camera
cam-preview = Camera preview
cam-denied = The system doesn’t allow apps to use the camera. Check that you may open the camera device (the video group).
cam-busy = Another app is using the camera. Close it and try again.
cam-missing = No camera found. Connect one and try again.
cam-error = The camera doesn’t work: { $error }
set-camera-quality = Camera quality
warn-no-mic = The microphone could not be recorded.
warn-mic-lost = The microphone stopped working during the recording.
warn-no-system = System audio could not be recorded.
warn-camera = The camera could not be recorded.
