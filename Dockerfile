# Tabulo's command line in a container: Debian 12 slim with the package built from this
# checkout, which brings LibreOffice Calc without its GUI and the fonts the pictures are drawn
# with. It runs as a user without privileges; /data is the volume for workbooks and pictures.
#
#   docker build -t tabulo .
#   docker run --rm --user "$(id -u):$(id -g)" -v "$PWD:/data" tabulo --to png --output pictures .
#
# The same image runs the conversion service:
#
#   docker run --rm -p 3000:3000 tabulo --serve --listen 0.0.0.0:3000

# The package, built from the checkout as the README builds it.
FROM debian:12 AS build
WORKDIR /src
COPY . .
RUN tools/install-deps && cmake --preset package && cmake --build --preset package

FROM debian:12-slim
COPY --from=build /src/build-package/tabulo_*.deb /tmp/
RUN apt-get update \
 && apt-get install -y --no-install-recommends /tmp/tabulo_*.deb \
 && rm -rf /var/lib/apt/lists/* /tmp/tabulo_*.deb \
 && useradd --create-home --uid 1000 --user-group tabulo
USER tabulo
# Whoever the container runs as (docker run --user) keeps the office's prepared profile and
# the font cache here; a home of its own it may not have.
ENV XDG_CACHE_HOME=/tmp/.cache
WORKDIR /data
VOLUME /data
EXPOSE 3000
ENTRYPOINT ["tabulo"]
CMD ["--help"]
