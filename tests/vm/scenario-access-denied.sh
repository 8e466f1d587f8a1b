# The program run by a user who may not open the bootloader's device node (udev
# makes it 0664 root:root): libusb's "access denied", not "no device".
device_start bootloader
stat -c '%A %U:%G %n' /dev/bus/usb/*/* > "$OUT/device-nodes.txt"
app_start setpriv --reuid=1000 --regid=1000 --clear-groups env HOME=/home/tester
shot access-denied
app_stop
device_stop bootloader
