# The driver package: filled in below.
