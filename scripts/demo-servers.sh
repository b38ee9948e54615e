# shellcheck shell=bash
# Servers for a demonstration, on free ports of 127.0.0.1, with all files in one temporary folder: never the
# machine's own services. Sourced by ./run. stop_servers leaves nothing behind.
# shellcheck disable=SC2034 # the addresses are for the script that sources this one

work=''
server_pids=()
http_url=''
https_url=''
radio_url=''

make_media() {
    work=$(mktemp -d)
    mkdir "$work/files" "$work/trusted" "$work/nginx" "$work/icecast"
    head -c 8000000 /dev/urandom >"$work/files/media.bin"
    ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=10:sample_rate=44100" -b:a 128k \
        "$work/files/tone.mp3"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=127.0.0.1" \
        -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
        -keyout "$work/nginx/key.pem" -out "$work/nginx/cert.pem" 2>/dev/null
    cp "$work/nginx/cert.pem" "$work/trusted/"
}

# Beside tone.mp3, for players.
make_player_media() {
    local picture="testsrc=duration=5:size=320x240:rate=25" sound="sine=frequency=440:duration=5"
    ffmpeg -nostdin -v error -f lavfi -i "$sound" -c:a libvorbis "$work/files/song.ogg"
    ffmpeg -nostdin -v error -f lavfi -i "$picture" -f lavfi -i "$sound" -c:v libx264 -pix_fmt yuv420p \
        -c:a libvorbis "$work/files/film.mkv"
    ffmpeg -nostdin -v error -f lavfi -i "$picture" -f lavfi -i "$sound" -c:v mpeg2video -c:a mp2 \
        "$work/files/film.ts"
}

# listening PORT [PID]: whether anybody, or that process, listens there.
listening() {
    local inode
    inode=$(awk -v at="$(printf '0100007F:%04X' "$1")" '$2 == at && $4 == "0A" { print $10 }' /proc/net/tcp)
    [ -n "$inode" ] && { [ $# -lt 2 ] || find "/proc/$2/fd" -lname "socket:\[$inode\]" | grep -q .; }
}

# Below the range that the system hands out by itself.
free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 12000))
        listening "$port" || break
    done
    echo "$port"
}

# wait_for SECONDS COMMAND...: until the command succeeds.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# start NAME PORT COMMAND...: runs the server; false when it does not come up. Another one that took the port meanwhile
# is not taken for it.
start() {
    local name=$1 port=$2 pid
    shift 2
    "$@" >"$work/$name.log" 2>&1 &
    pid=$!
    server_pids+=("$pid")
    wait_for 10 eval "listening $port $pid || ! kill -0 $pid" || true
    listening "$port" "$pid" 2>/dev/null
}

start_nginx() {
    local attempt plain secure
    for attempt in 1 2 3 4 5; do
        plain=$(free_port)
        secure=$(free_port)
        nginx_configuration "$plain" "$secure" >"$work/nginx/nginx.conf"
        if start nginx "$plain" "$(PATH=$PATH:/usr/sbin command -v nginx)" -p "$work/nginx/" \
            -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &&
            wait_for 5 listening "$secure" "${server_pids[-1]}"; then
            http_url=http://127.0.0.1:$plain
            https_url=https://127.0.0.1:$secure
            return
        fi
    done
    cat "$work/nginx.log" >&2
    echo "nginx does not start (tried $attempt times)." >&2
    return 1
}

nginx_configuration() {
    cat <<TEXT
daemon off;
master_process off;
pid nginx.pid;
error_log error.log;
events {}
http {
    access_log off;
    client_body_temp_path body;
    proxy_temp_path proxy;
    fastcgi_temp_path fastcgi;
    uwsgi_temp_path uwsgi;
    scgi_temp_path scgi;
    types { audio/mpeg mp3; }
    default_type application/octet-stream;
    root $work/files;
    server { listen 127.0.0.1:$1; }
    server {
        listen 127.0.0.1:$2 ssl;
        ssl_certificate cert.pem;
        ssl_certificate_key key.pem;
    }
}
TEXT
}

# start_icecast MDCH: on air when it returns, as the command line sees it.
start_icecast() {
    local attempt port source
    for attempt in 1 2 3 4 5; do
        port=$(free_port)
        icecast_configuration "$port" >"$work/icecast/icecast.xml"
        if start icecast "$port" icecast2 -c "$work/icecast/icecast.xml"; then
            radio_url=http://127.0.0.1:$port/live.mp3
            ffmpeg -nostdin -v error -re -stream_loop -1 -i "$work/files/tone.mp3" -c:a copy -f mp3 \
                -content_type audio/mpeg "icecast://source:tone@127.0.0.1:$port/live.mp3" \
                >"$work/source.log" 2>&1 &
            source=$!
            server_pids+=("$source")
            wait_for 20 eval "$1 info $radio_url || ! kill -0 $source" || true
            kill -0 "$source" 2>/dev/null && return
        fi
    done
    cat "$work/icecast.log" "$work/source.log" >&2 || true
    echo "The radio station does not start (tried $attempt times)." >&2
    return 1
}

icecast_configuration() {
    local owner='' # it refuses to be root
    if [ "$(id -u)" -eq 0 ]; then
        owner="<changeowner><user>nobody</user><group>nogroup</group></changeowner>"
    fi
    cat <<TEXT
<icecast>
    <location>here</location>
    <admin>nobody@localhost</admin>
    <hostname>127.0.0.1</hostname>
    <limits><clients>20</clients><sources>2</sources></limits>
    <authentication>
        <source-password>tone</source-password>
        <admin-user>admin</admin-user>
        <admin-password>tone</admin-password>
    </authentication>
    <listen-socket><port>$1</port><bind-address>127.0.0.1</bind-address></listen-socket>
    <fileserve>1</fileserve>
    <paths>
        <basedir>/usr/share/icecast2</basedir>
        <webroot>/usr/share/icecast2/web</webroot>
        <adminroot>/usr/share/icecast2/admin</adminroot>
        <logdir>$work/icecast</logdir>
    </paths>
    <logging><accesslog>-</accesslog><errorlog>-</errorlog></logging>
    <security><chroot>0</chroot>$owner</security>
</icecast>
TEXT
}

stop_servers() {
    local pid
    trap - INT TERM
    for pid in "${server_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${server_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    if [ -n "$work" ]; then
        rm -rf "$work"
    fi
}
