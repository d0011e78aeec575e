#!/usr/bin/env bash
# The demo: installs what is missing, builds, starts the local cloud emulator on 127.0.0.1,
# prepares a demo system directory and program directory pointing at it, runs the agent and
# drops a few generated DICOM studies into its watched folder. Every file that arrives at the
# emulator is shown as it arrives. Ctrl-C stops the agent in order, then the emulator.
#
#   ./run.sh                 3 studies x 2 series x 4 images
#   STUDIES=5 IMAGES=10 ./run.sh
#   DEMO_DIR=/tmp/demo ./run.sh   where the demo keeps its folders (default build/demo-run)
#   RECEIVER=1 ./run.sh      also the receiver path: the agent starts the DICOM receiver Plenwick
#                            (port RECEIVER_PORT, default 11112) and one more study is sent to
#                            it with DCMTK's storescu, as a modality would
#   TARGET=dicomweb ./run.sh the agent uploads to a DICOMweb archive instead of the emulator: a
#                            local Orthanc with its DICOMweb plugin (found through PATH, plus
#                            /usr/sbin), started in the foreground with its own settings in the
#                            demo folder; the demo user's password is in a 0600 file, no cloud
#                            login is stored. Each study is shown arriving in Orthanc and turning
#                            verified in the agent's study database. TARGET=cloud is the default
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD

STUDIES=${STUDIES:-3}
SERIES=${SERIES:-2}
IMAGES=${IMAGES:-4}
BUILD_DIR=${BUILD_DIR:-build/demo}
DEMO_DIR=${DEMO_DIR:-$ROOT/build/demo-run}
DEMO_USER=demo
DEMO_PASSWORD=demo-password
RECEIVER=${RECEIVER:-0}
RECEIVER_PORT=${RECEIVER_PORT:-11112}
TARGET=${TARGET:-cloud}
case $TARGET in
  cloud | dicomweb) ;;
  *)
    echo "run.sh: TARGET must be cloud or dicomweb, not '$TARGET'" >&2
    exit 2
    ;;
esac

say() { printf '\033[1m[run.sh]\033[0m %s\n' "$*"; }

./scripts/install-deps.sh

say "building in $BUILD_DIR"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRINEL_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target TavrinelEx Plenwick cloudsim makestudies
BIN=$ROOT/$BUILD_DIR/bin

# A fresh demo every run: the emulator's files, the agent's machine folder (configuration
# directory, study database), its program folder and the watched folder.
rm -rf "$DEMO_DIR"
CLOUD=$DEMO_DIR/cloud
SYSTEM=$DEMO_DIR/system
PROGRAM=$DEMO_DIR/program
WATCH=$DEMO_DIR/watch
STAGING=$DEMO_DIR/staging
mkdir -p "$CLOUD" "$SYSTEM" "$PROGRAM/Logs" "$PROGRAM/xmlManage" "$WATCH" "$STAGING"
cp "$BIN"/*.lang "$PROGRAM/"

# Background jobs get their own process groups: Ctrl-C reaches this script only, which stops
# the agent first and the emulator after it.
set -m
AGENT_PID=
CLOUD_PID=
ORTHANC_PID=
# The agent leaves its receiver running when it stops; the demo ends the one it started.
stop_receiver() {
  local proc
  for proc in /proc/[0-9]*; do
    if [ "$(readlink "$proc/exe" 2>/dev/null)" = "$PROGRAM/Plenwick" ]; then
      kill -TERM "${proc#/proc/}" 2>/dev/null && say "receiver stopped (SIGTERM)"
    fi
  done
}
stop_all() {
  trap - INT TERM EXIT
  if [ -n "$AGENT_PID" ] && kill -0 "$AGENT_PID" 2>/dev/null; then
    say "stopping the agent (SIGTERM)"
    kill -TERM "$AGENT_PID" 2>/dev/null || true
    wait "$AGENT_PID" 2>/dev/null && say "agent stopped in order" || say "agent ended with status $?"
  fi
  [ "$RECEIVER" = 1 ] && stop_receiver
  if [ -n "$ORTHANC_PID" ] && kill -0 "$ORTHANC_PID" 2>/dev/null; then
    kill -TERM "$ORTHANC_PID" 2>/dev/null || true
    wait "$ORTHANC_PID" 2>/dev/null || true
    say "Orthanc stopped"
  fi
  if [ -n "$CLOUD_PID" ] && kill -0 "$CLOUD_PID" 2>/dev/null; then
    kill -TERM "$CLOUD_PID" 2>/dev/null || true
    wait "$CLOUD_PID" 2>/dev/null || true
    say "emulator stopped"
  fi
  if [ -f "$SYSTEM/.nembrook_Institutionconfig_data/config.ini" ]; then
    say "config.ini: $(grep -h '^isExitApp=' "$SYSTEM/.nembrook_Institutionconfig_data/config.ini" || echo 'no isExitApp')"
  fi
  say "demo folders kept in $DEMO_DIR (agent log: $PROGRAM/Logs/Tavrinel.log)"
}
trap 'stop_all; exit 0' INT TERM
trap stop_all EXIT

# The demo ends with the agent's status when the agent ended by itself.
exit_if_agent_ended() {
  kill -0 "$AGENT_PID" 2>/dev/null && return 0
  local status=0
  wait "$AGENT_PID" || status=$?
  AGENT_PID=
  say "the agent ended with status $status; see $PROGRAM/Logs/Tavrinel.log"
  exit "$status"
}

start_emulator() {
  say "starting the cloud emulator"
  "$BIN/cloudsim" --data "$CLOUD" --host 127.0.0.1 --port 0 \
    --user "$DEMO_USER:$DEMO_PASSWORD" >"$DEMO_DIR/cloudsim.out" 2>"$DEMO_DIR/cloudsim.log" &
  CLOUD_PID=$!
  PORT=
  for _ in $(seq 100); do
    PORT=$(awk '/^port /{print $2}' "$DEMO_DIR/cloudsim.out" 2>/dev/null || true)
    [ -n "$PORT" ] && break
    kill -0 "$CLOUD_PID" 2>/dev/null || { cat "$DEMO_DIR/cloudsim.log" >&2; exit 1; }
    sleep 0.1
  done
  [ -n "$PORT" ] || { say "the emulator did not start"; exit 1; }
  BASE=http://127.0.0.1:$PORT
  say "emulator at $BASE (status page $BASE/status, request log $DEMO_DIR/cloudsim.log)"

  # The program folder's default addresses point at the emulator; DefaultInfo.xml governs the
  # addresses in config.ini at every start.
  cat >"$PROGRAM/xmlManage/DefaultInfo.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<DefaultInfo>
  <CityList Selected="Demo">
    <Server City="Demo">
      <WebLoginURL>$BASE/webLogin</WebLoginURL>
      <RegisterURL>$BASE/register</RegisterURL>
      <RetrievalPWDURL>$BASE/retrievePassword</RetrievalPWDURL>
      <VersionManageURL>$BASE/version</VersionManageURL>
    </Server>
  </CityList>
</DefaultInfo>
EOF
}

# The archive: Orthanc as an ordinary foreground process with its own settings, storage and
# index in the demo folder (never the system service), HTTP on a free loopback port, no DICOM
# server. The demo user's password is made here and kept in 0600 files only: the agent's secret
# file, curl's netrc and Orthanc's settings.
ORTHANC_DIR=$DEMO_DIR/orthanc
ARCHIVE_SECRET=$DEMO_DIR/archive-password
NETRC=$ORTHANC_DIR/netrc
ORTHANC_PLUGIN=/usr/share/orthanc/plugins/libOrthancDicomWeb.so
# A loopback port nobody listens on right now (a refused connection says so).
free_port() {
  local port
  while true; do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}
orthanc_get() {
  curl -s --max-time 5 --netrc-file "$NETRC" "$ORTHANC_URL$1"
}
start_orthanc() {
  local search=$PATH orthanc http_port dicom_port answered
  # Debian installs Orthanc in /usr/sbin, which an ordinary user's PATH often lacks.
  case ":$PATH:" in *:/usr/sbin:*) ;; *) search=$PATH:/usr/sbin ;; esac
  orthanc=$(PATH=$search command -v Orthanc) || {
    say "Orthanc is not on PATH (Debian packages orthanc, orthanc-dicomweb; scripts/install-deps.sh)"
    exit 1
  }
  [ -f "$ORTHANC_PLUGIN" ] || { say "the DICOMweb plugin $ORTHANC_PLUGIN is missing (orthanc-dicomweb)"; exit 1; }
  mkdir -p "$ORTHANC_DIR"
  (
    umask 077
    printf '%s\n' "$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')" >"$ARCHIVE_SECRET"
  )
  (
    umask 077
    IFS= read -r password <"$ARCHIVE_SECRET"
    printf 'machine 127.0.0.1 login %s password %s\n' "$DEMO_USER" "$password" >"$NETRC"
  )
  say "starting Orthanc ($orthanc) with its DICOMweb plugin"
  # A free port can be taken between the probe and Orthanc's bind; then new ports.
  for _ in 1 2 3 4 5; do
    http_port=$(free_port)
    dicom_port=$(free_port)
    ORTHANC_URL=http://127.0.0.1:$http_port
    # jq writes the settings, so that any folder name is valid JSON; the password comes from
    # its file, never from a command line.
    (
      umask 077
      jq -n --rawfile secret "$ARCHIVE_SECRET" --arg user "$DEMO_USER" --arg dir "$ORTHANC_DIR" \
        --argjson http "$http_port" --argjson dicom "$dicom_port" --arg plugin "$ORTHANC_PLUGIN" '{
          Name: "tavrinel-demo",
          StorageDirectory: ($dir + "/storage"),
          IndexDirectory: ($dir + "/index"),
          StorageCompression: false,
          HttpPort: $http,
          DicomPort: $dicom,
          DicomServerEnabled: false,
          RemoteAccessAllowed: false,
          AuthenticationEnabled: true,
          RegisteredUsers: {($user): ($secret | rtrimstr("\n"))},
          Plugins: [$plugin],
          DicomWeb: {Enable: true, Root: "/dicom-web/"},
          SaveJobs: false,
          HttpCompressionEnabled: false
        }' >"$ORTHANC_DIR/orthanc.json"
    )
    "$orthanc" "$ORTHANC_DIR/orthanc.json" >"$ORTHANC_DIR/orthanc.out" 2>"$ORTHANC_DIR/orthanc.log" &
    ORTHANC_PID=$!
    answered=
    for _ in $(seq 200); do
      if [ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 --netrc-file "$NETRC" \
        "$ORTHANC_URL/system")" = 200 ]; then
        answered=1
        break
      fi
      kill -0 "$ORTHANC_PID" 2>/dev/null || break
      sleep 0.1
    done
    if [ -n "$answered" ]; then
      say "Orthanc at $ORTHANC_URL (user $DEMO_USER, password in $ARCHIVE_SECRET; log $ORTHANC_DIR/orthanc.log)"
      return
    fi
    kill -TERM "$ORTHANC_PID" 2>/dev/null || true
    wait "$ORTHANC_PID" 2>/dev/null || true
    ORTHANC_PID=
    if ! grep -q 'already in use' "$ORTHANC_DIR/orthanc.log"; then
      say "Orthanc did not answer on port $http_port; the end of its log:"
      tail -n 5 "$ORTHANC_DIR/orthanc.log" >&2
      exit 1
    fi
  done
  say "Orthanc found no free port"
  exit 1
}

if [ "$TARGET" = dicomweb ]; then
  start_orthanc
else
  start_emulator
fi

# English texts; one watched folder; the receiver only with RECEIVER=1; no autostart entry.
printf '[SOFTWARE\\com_ostrevan\\Tavrinel]\nLANGUAGE=%s\n' "${TAVRINEL_LANGUAGE:-1}" >"$SYSTEM/registry.ini"
CONFIG_DIR=$SYSTEM/.nembrook_Institutionconfig_data
mkdir -p "$CONFIG_DIR"
cat >"$CONFIG_DIR/config.ini" <<EOF
[Login]
isAutoOpenApp=0
[SysConfig]
isWatchDirectory=1
WatchDirPathOne=$WATCH
isDicomFileTransfer=$RECEIVER
dicomImagePath=$SYSTEM/dcm_images/
LogsPath=$PROGRAM/Logs
EOF
# The archive instead of the cloud: its credentials go with every request, no login to store.
if [ "$TARGET" = dicomweb ]; then
  cat >>"$CONFIG_DIR/config.ini" <<EOF
[DicomWeb]
Enabled=1
BaseUrl=$ORTHANC_URL/dicom-web
Auth=basic
User=$DEMO_USER
SecretFile=$ARCHIVE_SECRET
CaFile=
MaxInstancesPerRequest=16
MaxBytesPerRequest=33554432
EOF
fi

if [ "$RECEIVER" = 1 ]; then
  # The receiver sits in the program folder, as installed; its settings file holds the port,
  # every other option keeps its default (files go to $SYSTEM/received).
  # with its libraries beside it, as an installed program folder holds them
  cp "$BIN/Plenwick" "$BIN"/libordwell.so* "$BIN"/libhalvane.so* "$PROGRAM/"
  printf '[DicomSCP]\nopt_port=%s\n' "$RECEIVER_PORT" >"$CONFIG_DIR/DicomConfig.ini"
fi

export TAVRINEL_SYSTEM_DIR=$SYSTEM
export TAVRINEL_PROGRAM_DIR=$PROGRAM/
export TAVRINEL_LOCK_DIR=$DEMO_DIR
export XDG_CONFIG_HOME=$DEMO_DIR/xdg

if [ "$TARGET" = cloud ]; then
  say "storing the demo login ($DEMO_USER)"
  printf '%s\n' "$DEMO_PASSWORD" | "$BIN/TavrinelEx" --save-login "$DEMO_USER" --user-type 1 --operator-type 0
fi

# With a display the agent shows its windows (the stored login logs in by itself; the archive
# needs none); without one it runs headless. Watching a folder, the main window starts hidden in
# the tray where the desktop has one, and minimised where it has none (without a window manager
# a minimised window stays on screen).
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  say "starting the agent with its windows: TavrinelEx (the main window starts in the tray, or minimised where the desktop has no tray; double-click the tray icon or restore the window to see the upload list)"
  "$BIN/TavrinelEx" &
else
  say "no display: starting the agent headless: TavrinelEx --headless"
  "$BIN/TavrinelEx" --headless &
fi
AGENT_PID=$!

# A name in Chinese, as sites name their images: the listing shows each name as it was sent.
"$BIN/makestudies" --out "$STAGING" --studies "$STUDIES" --series "$SERIES" --images "$IMAGES" \
  --prefix "demo-影像" >/dev/null
TOTAL=$(find "$STAGING" -name '*.dcm' | wc -l)
declare -A expected=()
while IFS= read -r name; do expected[$name]=1; done < <(find "$STAGING" -name '*.dcm' -printf '%f\n')
sleep 1
say "copying $TOTAL DICOM files into the watched folder $WATCH"
cp "$STAGING"/*.dcm "$WATCH/"

if [ "$RECEIVER" = 1 ]; then
  for _ in $(seq 100); do
    grep -q 'listening on port' "$PROGRAM/Logs/Plenwick.log" 2>/dev/null && break
    sleep 0.2
  done
  # A patient of its own, so that the receiver's study does not pass for the demo's first one.
  "$BIN/makestudies" --out "$DEMO_DIR/modality" --studies 1 --series 1 --images "$IMAGES" \
    --prefix modality --patient Modality >/dev/null
  SENT=$(find "$DEMO_DIR/modality" -name '*.dcm' | wc -l)
  say "sending $SENT DICOM files to the receiver with storescu (127.0.0.1:$RECEIVER_PORT, AE QRVNSCP)"
  storescu -aec QRVNSCP 127.0.0.1 "$RECEIVER_PORT" "$DEMO_DIR"/modality/*.dcm \
    || say "storescu failed; see $PROGRAM/Logs/Plenwick.log"
  # The receiver names its files itself (<modality>.<SOP Instance UID>.dcm); they are stored
  # and renamed before it answers, so its output folder now holds what the agent will send.
  STORED=0
  while IFS= read -r name; do
    expected[$name]=1
    STORED=$((STORED + 1))
  done < <(find "$SYSTEM/received" -name '*.dcm' ! -name '.*' -printf '%f\n' 2>/dev/null)
  [ "$STORED" = "$SENT" ] || say "the receiver stored $STORED of the $SENT files; see $PROGRAM/Logs/Plenwick.log"
  TOTAL=$((TOTAL + STORED))
fi

if [ "$TARGET" = dicomweb ]; then
  # The demo's studies with their number of instances, from the files themselves.
  declare -A studyExpected=() studyName=() studyCount=() studyReceipt=() otherStudy=()
  studyOrder=()
  files=("$STAGING"/*.dcm)
  [ "$RECEIVER" = 1 ] && files+=("$DEMO_DIR"/modality/*.dcm)
  # One dcmdump for every file: "# dcmdump (i/n): path" heads the Study Instance UID of each.
  while IFS=$'\t' read -r file uid; do
    if [ -z "${studyExpected[$uid]:-}" ]; then
      studyOrder+=("$uid")
      studyExpected[$uid]=0
      case $file in
        "$STAGING"/*) studyName[$uid]="study ${#studyOrder[@]}" ;;
        *) studyName[$uid]="modality study" ;;
      esac
    fi
    studyExpected[$uid]=$((${studyExpected[$uid]} + 1))
  done < <(dcmdump -q +F +P 0020,000d "${files[@]}" | awk '
    /^# dcmdump \(/ { file = substr($0, index($0, "): ") + 3) }
    /^\(0020,000d\)/ { uid = $0; sub(/^[^[]*\[/, "", uid); sub(/\].*$/, "", uid); print file "\t" uid }')
  DB=$CONFIG_DIR/buffer.db
  say "studies arriving in Orthanc and verified by the agent (Ctrl-C to stop):"
  for uid in "${studyOrder[@]}"; do
    printf '  %-14s %s  %d instances\n' "${studyName[$uid]}" "$uid" "${studyExpected[$uid]}"
  done
  done_said=
  while true; do
    exit_if_agent_ended
    if ! kill -0 "$ORTHANC_PID" 2>/dev/null; then
      status=0
      wait "$ORTHANC_PID" || status=$?
      ORTHANC_PID=
      say "Orthanc ended unexpectedly (status $status); its log: $ORTHANC_DIR/orthanc.log"
      tail -n 5 "$ORTHANC_DIR/orthanc.log" >&2 || true
      exit 1
    fi
    # Orthanc's own count of the instances it stores, study by study.
    listing=$(orthanc_get "/studies?expand" |
      jq -r '.[] | [.ID, .MainDicomTags.StudyInstanceUID] | @tsv' 2>/dev/null) || listing=
    while IFS=$'\t' read -r id uid; do
      [ -z "$id" ] && continue
      count=$(orthanc_get "/studies/$id/statistics" | jq -r '.CountInstances' 2>/dev/null) || continue
      [[ $count =~ ^[0-9]+$ ]] || continue
      if [ -z "${studyExpected[$uid]:-}" ]; then
        if [ -z "${otherStudy[$uid]:-}" ]; then
          otherStudy[$uid]=1
          printf '  %s  %s  in Orthanc (not one of the demo'"'"'s studies)\n' "$(date +%T)" "$uid"
        fi
        continue
      fi
      [ "${studyCount[$uid]:-0}" = "$count" ] && continue
      studyCount[$uid]=$count
      printf '  %s  %-14s %s  %d/%d instances in Orthanc\n' "$(date +%T)" "${studyName[$uid]}" \
        "$uid" "$count" "${studyExpected[$uid]}"
    done <<<"$listing"
    # The agent's receipts, read-only from its study database ("n/n", or "missing").
    receipts=
    if [ -f "$DB" ]; then
      receipts=$(sqlite3 -readonly -batch -noheader -separator $'\t' -cmd '.timeout 2000' "$DB" \
        "select UID, Verified from StudiesInfo where ifnull(Verified,'')<>'';" 2>/dev/null) || receipts=
    fi
    while IFS=$'\t' read -r uid receipt; do
      [ -z "$uid" ] || [ -z "${studyExpected[$uid]:-}" ] && continue
      [ "${studyReceipt[$uid]:-}" = "$receipt" ] && continue
      studyReceipt[$uid]=$receipt
      printf '  %s  %-14s %s  verified by the agent: %s\n' "$(date +%T)" "${studyName[$uid]}" \
        "$uid" "$receipt"
    done <<<"$receipts"
    if [ -z "$done_said" ]; then
      complete=1
      for uid in "${studyOrder[@]}"; do
        n=${studyExpected[$uid]}
        if [ "${studyCount[$uid]:-0}" != "$n" ] || [ "${studyReceipt[$uid]:-}" != "$n/$n" ]; then
          complete=
        fi
      done
      if [ -n "$complete" ]; then
        done_said=1
        say "all ${#studyOrder[@]} studies ($TOTAL instances) arrived in Orthanc and were verified;" \
          "the agent keeps watching $WATCH (Ctrl-C to stop)"
      fi
    fi
    sleep 0.5
  done
fi

say "files arriving at the emulator (Ctrl-C to stop):"
declare -A seenId=() seenName=()
arrived=0
while true; do
  exit_if_agent_ended
  if ! kill -0 "$CLOUD_PID" 2>/dev/null; then
    status=0
    wait "$CLOUD_PID" || status=$?
    CLOUD_PID=
    say "the cloud emulator ended unexpectedly (status $status); its log: $DEMO_DIR/cloudsim.log"
    grep -v " GET /status " "$DEMO_DIR/cloudsim.log" | tail -n 5 >&2 || true
    exit 1
  fi
  # The status page lists every stored file with the name it was sent under, in upload order.
  listing=$(curl -s --max-time 5 "$BASE/status" |
    jq -r '.files[] | [.fileId, .size, .md5, .fileName] | @tsv' 2>/dev/null) || listing=
  while IFS=$'\t' read -r id size md5 name; do
    [ -z "$id" ] && continue
    [ -n "${seenId[$id]:-}" ] && continue
    seenId[$id]=1
    if [ -z "${expected[$name]:-}" ]; then
      note="not one of the demo's files"
    elif [ -n "${seenName[$name]:-}" ]; then
      note="sent again"
    else
      seenName[$name]=1
      arrived=$((arrived + 1))
      note="$arrived/$TOTAL"
    fi
    printf '  %s  fileId %-4s %-32s %7d bytes  md5 %s  (%s)\n' "$(date +%T)" "$id" "$name" \
      "$size" "$md5" "$note"
    if [ "$note" = "$TOTAL/$TOTAL" ]; then
      say "all $TOTAL files arrived; the agent keeps watching $WATCH (Ctrl-C to stop)"
    fi
  done <<<"$listing"
  sleep 0.5
done
