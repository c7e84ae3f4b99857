# The application's parts point one way (apps/tarvona/CMakeLists.txt): each check compiles one
# include with a part's own include path and passes only when that header is not found.

# What every command shares sees none of the commands.
tarvona_refused_include(TarvonaCommand views/Pages.h)
tarvona_refused_include(TarvonaCommand control/ConfigChange.h)
# The views show an insight's command, but reach neither the live commands nor the recorder.
tarvona_refused_include(TarvonaViews live/Actions.h)
tarvona_refused_include(TarvonaViews record/Recording.h)
tarvona_refused_include(TarvonaViews control/ConfigChange.h)
# The recorder links no view: its insight line comes from the insight engine's own gathering.
tarvona_refused_include(TarvonaRecord views/Gather.h)
tarvona_refused_include(TarvonaRecord live/AppsCommand.h)
# The daemon's settings know nothing of the pages or the recorder.
tarvona_refused_include(TarvonaControl views/Pages.h)
tarvona_refused_include(TarvonaControl record/Recording.h)
# The views know nothing of what is built on their figures.
tarvona_refused_include(TarvonaViews metrics/MetricsText.h)
# The metrics read; they change no setting and reach neither the recorder nor the live commands.
tarvona_refused_include(TarvonaMetrics control/ConfigChange.h)
tarvona_refused_include(TarvonaMetrics record/Recording.h)
tarvona_refused_include(TarvonaMetrics live/Actions.h)
# The live commands do not reach into the recorder.
tarvona_refused_include(TarvonaLive record/Recording.h)
# The glance is shared from below: it sees neither the commands that show it nor the tray.
tarvona_refused_include(TarvonaGlance control/ConfigChange.h)
tarvona_refused_include(TarvonaGlance tray/TrayProgram.h)
tarvona_refused_include(TarvonaGlance command/AppContext.h)
# `status` shows the bar lines without linking the tray (no D-Bus object, no cairo).
tarvona_refused_include(TarvonaControl tray/TrayProgram.h)
# The tray carries out its links itself: it reaches neither the daemon's commands nor the pages.
tarvona_refused_include(TarvonaTray control/ConfigChange.h)
tarvona_refused_include(TarvonaTray views/Pages.h)
tarvona_refused_include(TarvonaTray record/Recording.h)
