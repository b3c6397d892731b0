#!/usr/bin/perl
# Writes the three sample Scitex CT files of this folder, 64 x 48 pixels at
# 72 pixels per inch: sample-rgb.ct (three separations: a red ramp across, a
# green ramp down, a blue checkerboard), sample-grey.ct (one separation:
# a diagonal ramp) and sample-cmyk.ct (four separations: cyan across, magenta
# down, a yellow checkerboard and a black bar along the bottom, each stored as
# 255 minus the ink). Run it from this folder: perl make-samples.pl
use strict;
use warnings;

my ($width, $height) = (64, 48);

# The 2048-byte header: name, "CT", units (1: inches), separations, mask,
# height and width in inches, lines and pixels per line.
sub header {
    my ($name, $separations, $mask) = @_;
    my $h = pack('a80', $name) . 'CT' . ("\0" x 942);
    $h .= pack('CCCC', 1, $separations, 0, $mask);
    # 48 / .666666666666 and 64 / .888888888888 both truncate to 72.
    $h .= '+.666666666666' . '+.888888888888';
    $h .= sprintf('+%011d+%011d', $height, $width);
    return $h . ("\0" x (2048 - length $h));
}

sub write_file {
    my ($file, $bytes) = @_;
    open(my $out, '>:raw', $file) or die "$file: $!\n";
    print $out $bytes;
    close($out) or die "$file: $!\n";
}

my $rgb = header('sample-rgb.ct', 3, 7);
my $grey = header('sample-grey.ct', 1, 1);
my $cmyk = header('sample-cmyk.ct', 4, 15);
for my $y (0 .. $height - 1) {
    my ($r, $g, $b, $k) = ('', '', '', '');
    for my $x (0 .. $width - 1) {
        $r .= chr($x * 4);
        $g .= chr($y * 5);
        $b .= chr((($x >> 3) + ($y >> 3)) % 2 ? 200 : 40);
        $k .= chr(int(($x * 255 / 63 + $y * 255 / 47) / 2));
    }
    $rgb .= $r . $g . $b;    # each line: the R, G and B runs
    $grey .= $k;
    my ($c, $m, $ye, $bk) = ('', '', '', '');
    for my $x (0 .. $width - 1) {
        $c .= chr(255 - $x * 4);
        $m .= chr(255 - $y * 5);
        $ye .= chr((($x >> 3) + ($y >> 3)) % 2 ? 55 : 255);
        $bk .= chr($y >= $height - 8 ? 0 : 255);
    }
    $cmyk .= $c . $m . $ye . $bk;    # the C, M, Y and K runs
}
write_file('sample-rgb.ct', $rgb);
write_file('sample-grey.ct', $grey);
write_file('sample-cmyk.ct', $cmyk);
