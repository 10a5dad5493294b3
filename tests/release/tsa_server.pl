#!/usr/bin/perl
# tsa_server.pl WORK SECONDS: a time-stamp authority for the signing check,
# on the loopback address only. It answers each HTTP POST of an RFC 3161
# query with openssl ts -reply, signed by WORK/tsa.pem and WORK/tsa.key
# under WORK/tsa.cnf, writes the port it listens on (a free one) to
# WORK/port, and ends by itself after SECONDS.
use strict;
use warnings;
use IO::Socket::INET;

my ($work, $seconds) = @ARGV;
die "usage: tsa_server.pl WORK SECONDS\n" unless defined $seconds;
my $server = IO::Socket::INET->new(LocalAddr => '127.0.0.1', LocalPort => 0, Proto => 'tcp',
                                   Listen => 5, ReuseAddr => 1) or die "tsa_server: listen: $!\n";
open(my $port, '>', "$work/port.tmp") or die "tsa_server: $work/port.tmp: $!\n";
print $port $server->sockport(), "\n";
close($port);
rename("$work/port.tmp", "$work/port") or die "tsa_server: $work/port: $!\n";
$SIG{ALRM} = sub { exit 0 };
alarm($seconds);

while (my $client = $server->accept()) {
    binmode($client);
    my ($length, $line) = (0, '');
    while (defined($line = <$client>)) {
        $line =~ s/\r?\n$//;
        last if $line eq '';
        $length = $1 if $line =~ /^Content-Length:\s*(\d+)/i;
    }
    my $query = '';
    while (length($query) < $length) {
        my $read = read($client, $query, $length - length($query), length($query));
        last unless $read;
    }
    open(my $out, '>', "$work/query.tsq") or die;
    binmode($out);
    print $out $query;
    close($out);
    my $status = system('openssl', 'ts', '-reply', '-config', "$work/tsa.cnf", '-queryfile', "$work/query.tsq",
                        '-signer', "$work/tsa.pem", '-inkey', "$work/tsa.key", '-chain', "$work/tsa-root.pem",
                        '-out', "$work/reply.tsr");
    my $reply = '';
    if ($status == 0 && open(my $in, '<', "$work/reply.tsr")) {
        binmode($in);
        local $/;
        $reply = <$in>;
        close($in);
    }
    if ($reply ne '') {
        print $client "HTTP/1.1 200 OK\r\nContent-Type: application/timestamp-reply\r\n",
            "Content-Length: ", length($reply), "\r\nConnection: close\r\n\r\n", $reply;
    } else {
        print $client "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    close($client);
    if (open(my $log, '>>', "$work/requests")) {
        print $log "reply $status\n";
        close($log);
    }
}
