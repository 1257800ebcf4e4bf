# Tabulo's command line and service in a container: Debian 12 slim with the package built
# without the window from this checkout (tabulo-nogui: no Qt Widgets), which brings
# LibreOffice Calc without its GUI and the fonts the pictures are drawn with. It runs as a
# user without privileges; /data is the volume for workbooks and pictures.
#
#   docker build -t tabulo .
#   docker run --rm --user "$(id -u):$(id -g)" -v "$PWD:/data" tabulo --to png --output pictures .
#
# The same image runs the conversion service. Docker's default seccomp profile forbids the
# network namespace each office would otherwise get, so the service must be told to let the
# offices share the container's network (see the README on deploying for strangers' uploads):
#
#   docker run --rm --read-only --tmpfs /tmp -p 3000:3000 tabulo --serve --listen 0.0.0.0:3000 --office-network shared

# The package, built from the checkout as the README builds it.
FROM debian:12 AS build
WORKDIR /src
COPY . .
RUN tools/install-deps && cmake --preset package-nogui && cmake --build --preset package-nogui

FROM debian:12-slim
COPY --from=build /src/build-package-nogui/tabulo-nogui_*.deb /tmp/
# The user's home is /tmp, as HOME below: whatever reads the home from the password file
# rather than from HOME finds the same writable folder.
RUN apt-get update \
 && apt-get install -y --no-install-recommends /tmp/tabulo-nogui_*.deb \
 && rm -rf /var/lib/apt/lists/* /tmp/tabulo-nogui_*.deb \
 && useradd --no-create-home --home-dir /tmp --shell /usr/sbin/nologin --uid 1000 --user-group tabulo
# By number, so that Kubernetes' runAsNonRoot can tell it is not root.
USER 1000:1000
# Everything the program and its offices write goes under /tmp: uploads, pictures, the
# offices' profiles and private copies (TMPDIR), the office's prepared profile
# (XDG_CACHE_HOME/tabulo) and fontconfig's cache. So the root may be mounted read-only with a
# writable /tmp (docker run --read-only --tmpfs /tmp, or an emptyDir in Kubernetes), and
# whoever the container runs as (docker run --user, in no password file) has a home to use.
ENV HOME=/tmp XDG_CACHE_HOME=/tmp/.cache
WORKDIR /data
VOLUME /data
EXPOSE 3000
ENTRYPOINT ["tabulo"]
CMD ["--help"]
