# The font configuration of the tests that compare pictures with references kept in the
# project: a folder of links to exactly the font files of the packages tools/install-deps
# brings (with the ones LibreOffice brings along), and a fontconfig file that lists that
# folder alone. A machine with more fonts (ghostscript's URW faces answer for "Symbol", say)
# then gives those tests the same verdict as one without. Sets TABULO_TEST_FONTCONFIG to the
# file, or leaves it empty where the packages' file lists cannot be read.
# Liberation comes once, as fonts-liberation2 (the office's dependency): with the older
# fonts-liberation beside it, two faces answer to "Liberation Sans Bold Italic", and Qt took
# the older (no Hebrew) where fontconfig, and so the office, takes the newer.
set(TABULO_TEST_FONT_PACKAGES
  fonts-liberation2 fonts-crosextra-carlito fonts-dejavu-core fonts-dejavu-extra
  fonts-noto-cjk fonts-lohit-deva fonts-opensymbol)
set(TABULO_TEST_FONTS_DIR "${CMAKE_BINARY_DIR}/test-fonts")
set(TABULO_TEST_FONTCONFIG "")

execute_process(COMMAND dpkg-query -L ${TABULO_TEST_FONT_PACKAGES}
  OUTPUT_VARIABLE _listed ERROR_QUIET)
string(REPLACE "\n" ";" _listed "${_listed}")
set(_fonts "")
foreach(_file IN LISTS _listed)
  if(_file MATCHES "\\.(ttf|otf|ttc)$" AND EXISTS "${_file}" AND NOT IS_DIRECTORY "${_file}")
    list(APPEND _fonts "${_file}")
  endif()
endforeach()

if(_fonts)
  file(REMOVE_RECURSE "${TABULO_TEST_FONTS_DIR}/files")
  file(MAKE_DIRECTORY "${TABULO_TEST_FONTS_DIR}/files" "${TABULO_TEST_FONTS_DIR}/cache")
  # one folder per font folder: two packages may ship files of the same name
  foreach(_file IN LISTS _fonts)
    get_filename_component(_name "${_file}" NAME)
    get_filename_component(_folder "${_file}" DIRECTORY)
    get_filename_component(_folder "${_folder}" NAME)
    file(MAKE_DIRECTORY "${TABULO_TEST_FONTS_DIR}/files/${_folder}")
    file(CREATE_LINK "${_file}" "${TABULO_TEST_FONTS_DIR}/files/${_folder}/${_name}" SYMBOLIC)
  endforeach()
  configure_file("${CMAKE_CURRENT_LIST_DIR}/fonts.conf.in" "${TABULO_TEST_FONTS_DIR}/fonts.conf" @ONLY)
  set(TABULO_TEST_FONTCONFIG "${TABULO_TEST_FONTS_DIR}/fonts.conf")
else()
  message(WARNING "The test fonts' packages are not installed: the picture tests use the machine's own fonts")
endif()
