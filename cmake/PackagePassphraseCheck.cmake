# SPDX-License-Identifier: MIT
# Read by cpack before it makes a package.
if(CPACK_VODBRIDGE_DEVELOPMENT_PASSPHRASE)
  message(FATAL_ERROR
    "This build tree uses the development passphrase: a package needs the product's own. "
    "Configure it with -DVODBRIDGE_SECRET_FILE=FILE or -DVODBRIDGE_SECRET=VALUE.")
endif()
