# Sourced by the scripts that put a thumbnail service (ours, or tumbler to compare) on a session
# bus of their own, which activates nothing else.
# write_thumbnail_bus FOLDER EXEC: FOLDER/bus.conf for dbus-daemon --config-file, and the
# activation files of org.freedesktop.thumbnails.Thumbnailer1 and Cache1 in FOLDER/services,
# both running EXEC.
write_thumbnail_bus() {
  local folder=$1 exec=$2 name
  mkdir -p "$folder/services"
  cat >"$folder/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>
<servicedir>$folder/services</servicedir>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
  for name in Thumbnailer1 Cache1; do
    printf '[D-BUS Service]\nName=org.freedesktop.thumbnails.%s\nExec=%s\n' "$name" "$exec" \
      >"$folder/services/org.freedesktop.thumbnails.$name.service"
  done
}
