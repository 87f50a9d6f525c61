# The words that the menu entry, the manual pages, the software centres, the Windows programs'
# resources and the installer share.
set(HIDFW_WINDOW_NAME "Firmware Update")
set(HIDFW_WINDOW_SUMMARY "Update the firmware of a USB HID controller board")
set(HIDFW_CLI_SUMMARY "Update the firmware of USB HID controller boards from the command line")
