# Documentation pages served beside the executable: build/swagger (/api/),
# build/elements (/docs/) and build/redoc (/redoc/). The scripts come from the
# npm packages that scripts/setup installs into web/node_modules (lock file
# web/package-lock.json); the small index pages are ours, in web/<dir>/.
set(TUCANO_WEB ${CMAKE_SOURCE_DIR}/web)
set(TUCANO_NPM ${TUCANO_WEB}/node_modules)
set(TUCANO_DOC_FILES
  swagger ${TUCANO_NPM}/swagger-ui-dist/swagger-ui.css
  swagger ${TUCANO_NPM}/swagger-ui-dist/index.css
  swagger ${TUCANO_NPM}/swagger-ui-dist/swagger-ui-bundle.js
  swagger ${TUCANO_NPM}/swagger-ui-dist/swagger-ui-standalone-preset.js
  swagger ${TUCANO_NPM}/swagger-ui-dist/favicon-16x16.png
  swagger ${TUCANO_NPM}/swagger-ui-dist/favicon-32x32.png
  swagger ${TUCANO_NPM}/swagger-ui-dist/oauth2-redirect.html
  swagger ${TUCANO_WEB}/swagger/index.html
  swagger ${TUCANO_WEB}/swagger/swagger-initializer.js
  elements ${TUCANO_NPM}/@stoplight/elements/web-components.min.js
  elements ${TUCANO_NPM}/@stoplight/elements/styles.min.css
  elements ${TUCANO_WEB}/elements/index.html
  redoc ${TUCANO_NPM}/redoc/bundles/redoc.standalone.js
  redoc ${TUCANO_WEB}/redoc/index.html)

if(NOT EXISTS ${TUCANO_NPM})
  message(FATAL_ERROR "web/node_modules ausente: execute scripts/setup para instalar as páginas de documentação")
endif()

set(outputs "")
set(commands "")
list(LENGTH TUCANO_DOC_FILES n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET TUCANO_DOC_FILES ${i} dir)
  list(GET TUCANO_DOC_FILES ${j} src)
  get_filename_component(name ${src} NAME)
  set(out ${CMAKE_BINARY_DIR}/${dir}/${name})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/${dir}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${src} ${out}
    DEPENDS ${src}
    VERBATIM)
  list(APPEND outputs ${out})
endforeach()
add_custom_target(tucano_docs ALL DEPENDS ${outputs})
add_dependencies(tucano tucano_docs)

# The receipt's typeface (Liberation Mono regular and bold, Debian fonts-liberation2),
# copied to build/fonts so the drawn PDF loads exactly these files through its private
# font configuration, whatever fonts the machine has.
set(TUCANO_FONT_DIR /usr/share/fonts/truetype/liberation2)
set(font_outputs "")
foreach(name LiberationMono-Regular.ttf LiberationMono-Bold.ttf)
  if(NOT EXISTS ${TUCANO_FONT_DIR}/${name})
    message(FATAL_ERROR "${TUCANO_FONT_DIR}/${name} ausente: execute scripts/setup (pacote fonts-liberation2)")
  endif()
  set(out ${CMAKE_BINARY_DIR}/fonts/${name})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/fonts
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TUCANO_FONT_DIR}/${name} ${out}
    DEPENDS ${TUCANO_FONT_DIR}/${name}
    VERBATIM)
  list(APPEND font_outputs ${out})
endforeach()
add_custom_target(tucano_fonts ALL DEPENDS ${font_outputs})
add_dependencies(tucano_lib tucano_fonts)
