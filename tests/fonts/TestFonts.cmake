# The font configuration of the tests that compare pictures with references kept in the
# project: a folder of links to exactly the font files of the packages tools/install-deps
# brings (with the ones LibreOffice brings along), and a fontconfig file that lists that
# folder alone. A machine with more fonts (ghostscript's URW faces answer for "Symbol", say)
# then gives those tests the same verdict as one without. Sets TABULO_TEST_FONTCONFIG to the
# file, or leaves it empty where the packages' file lists cannot be read; and two more sets
# for the tests that the pictures do not depend on the machine's fonts.
# Liberation comes once, as fonts-liberation2 (the office's dependency); the older
# fonts-liberation beside it is the second configuration below.
set(TABULO_TEST_FONT_PACKAGES
  fonts-liberation2 fonts-crosextra-carlito fonts-dejavu-core fonts-dejavu-extra
  fonts-noto-cjk fonts-lohit-deva fonts-opensymbol)
set(TABULO_TEST_FONTS_DIR "${CMAKE_BINARY_DIR}/test-fonts")
set(TABULO_TEST_FONTCONFIG "")
set(TABULO_TEST_FONTCONFIG_TWO_VERSIONS "")
set(TABULO_TEST_FONTCONFIG_URW "")

# Links to the font files of the packages, one folder per font folder (two packages may
# ship files of the same name), under `into`.
function(tabulo_link_package_fonts into)
  execute_process(COMMAND dpkg-query -L ${ARGN} OUTPUT_VARIABLE listed ERROR_QUIET)
  string(REPLACE "\n" ";" listed "${listed}")
  file(REMOVE_RECURSE "${into}")
  set(linked 0)
  foreach(font IN LISTS listed)
    if(font MATCHES "\\.(ttf|otf|ttc|t1|pfb)$" AND EXISTS "${font}" AND NOT IS_DIRECTORY "${font}")
      get_filename_component(name "${font}" NAME)
      get_filename_component(folder "${font}" DIRECTORY)
      get_filename_component(folder "${folder}" NAME)
      file(MAKE_DIRECTORY "${into}/${folder}")
      file(CREATE_LINK "${font}" "${into}/${folder}/${name}" SYMBOLIC)
      math(EXPR linked "${linked} + 1")
    endif()
  endforeach()
  set(linked_fonts ${linked} PARENT_SCOPE)
endfunction()

tabulo_link_package_fonts("${TABULO_TEST_FONTS_DIR}/files" ${TABULO_TEST_FONT_PACKAGES})
if(linked_fonts GREATER 0)
  file(MAKE_DIRECTORY "${TABULO_TEST_FONTS_DIR}/cache")
  set(TABULO_TEST_EXTRA_DIR "")
  configure_file("${CMAKE_CURRENT_LIST_DIR}/fonts.conf.in" "${TABULO_TEST_FONTS_DIR}/fonts.conf" @ONLY)
  set(TABULO_TEST_FONTCONFIG "${TABULO_TEST_FONTS_DIR}/fonts.conf")

  # The same fonts with the older Liberation beside the newer, as every machine with the
  # office has them: two faces answer to "Liberation Sans Bold Italic", the older without
  # Hebrew, and Qt took whichever it met first where fontconfig, and so the office, takes
  # the newer. For the test that the picture does not depend on it.
  tabulo_link_package_fonts("${TABULO_TEST_FONTS_DIR}/older" fonts-liberation)
  if(linked_fonts GREATER 0)
    set(TABULO_TEST_EXTRA_DIR "<dir>${TABULO_TEST_FONTS_DIR}/older</dir>")
    configure_file("${CMAKE_CURRENT_LIST_DIR}/fonts.conf.in"
      "${TABULO_TEST_FONTS_DIR}/fonts-two-versions.conf" @ONLY)
    set(TABULO_TEST_FONTCONFIG_TWO_VERSIONS "${TABULO_TEST_FONTS_DIR}/fonts-two-versions.conf")
  endif()

  # The same fonts with ghostscript's URW faces beside them, as on most desktops and many
  # servers: fontconfig then answers "Standard Symbols PS" for Symbol and D050000L for
  # Dingbats, where the office still draws its own symbol face. The pictures must not
  # change.
  tabulo_link_package_fonts("${TABULO_TEST_FONTS_DIR}/urw" fonts-urw-base35)
  if(linked_fonts GREATER 0)
    set(TABULO_TEST_EXTRA_DIR "<dir>${TABULO_TEST_FONTS_DIR}/urw</dir>")
    configure_file("${CMAKE_CURRENT_LIST_DIR}/fonts.conf.in" "${TABULO_TEST_FONTS_DIR}/fonts-urw.conf" @ONLY)
    set(TABULO_TEST_FONTCONFIG_URW "${TABULO_TEST_FONTS_DIR}/fonts-urw.conf")
  else()
    message(WARNING "fonts-urw-base35 is not installed: the pictures are not tested under its faces")
  endif()
else()
  message(WARNING "The test fonts' packages are not installed: the picture tests use the machine's own fonts")
endif()
