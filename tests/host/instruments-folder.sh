# Sourced by the host test scripts. point_settings_at FOLDER: the plug-in's per-user settings
# file (under $XDG_CONFIG_HOME) names FOLDER as its instruments folder.
point_settings_at() {
    mkdir -p "$XDG_CONFIG_HOME/Orvello"
    cat >"$XDG_CONFIG_HOME/Orvello/pluginsettings.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="Pellmark:Tevrandor.instruments" val="$1"/>
</PROPERTIES>
XML
}
