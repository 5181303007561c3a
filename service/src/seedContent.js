// The bytes of the seeded files: pictures drawn as SVG and turned into JPEG or PNG by sharp, small
// but valid PDFs, and STL models. Every picture carries its own caption and colours, so lists of
// them look like a clinic's files rather than copies of one image; the large ones carry a fine
// ruler that can only be read by zooming in.
import sharp from 'sharp';

const escape = (text) =>
  String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

const round = (value) => Math.round(value * 10) / 10;

/** A ruler of millimetre ticks with small numbers, sized to the picture's width. */
function ruler(width, height, color) {
  const unit = Math.max(4, width / 240);
  const x0 = width * 0.62;
  const y0 = height * 0.06;
  const fontSize = Math.max(7, round(width / 220));
  const parts = [
    `<line x1="${x0}" y1="${y0}" x2="${round(x0 + unit * 80)}" y2="${y0}" stroke="${color}" stroke-width="${round(unit / 8)}"/>`,
  ];
  for (let mm = 0; mm <= 80; mm += 1) {
    const x = round(x0 + mm * unit);
    const long = mm % 10 === 0 ? 2.2 : mm % 5 === 0 ? 1.5 : 1;
    parts.push(
      `<line x1="${x}" y1="${y0}" x2="${x}" y2="${round(y0 + unit * long)}" stroke="${color}" stroke-width="${round(unit / 10)}"/>`,
    );
    if (mm % 10 === 0) {
      parts.push(
        `<text x="${x}" y="${round(y0 + unit * 2.2 + fontSize)}" font-size="${fontSize}" text-anchor="middle" fill="${color}">${mm}</text>`,
      );
    }
  }
  parts.push(
    `<text x="${x0}" y="${round(y0 - fontSize * 0.6)}" font-size="${fontSize}" fill="${color}">mm · calibrated at 1:1 · sensor 2 · exposure 0.32 s</text>`,
  );
  return parts.join('');
}

function caption(width, height, text, dark) {
  const band = Math.max(18, round(height / 9));
  const fontSize = round(band * 0.5);
  const ink = dark ? '#e8eef2' : '#ffffff';
  return `<rect x="0" y="${height - band}" width="${width}" height="${band}" fill="#000" fill-opacity="0.45"/>
    <text x="${round(band * 0.4)}" y="${round(height - band * 0.32)}" font-size="${fontSize}" fill="${ink}">${escape(text)}</text>`;
}

// Tooth outlines along an arch: "front" and the two sides show two rows face-on, "upper" and
// "lower" show one arch from above.
function teeth(width, height, view, fill, stroke) {
  const parts = [];
  const strokeWidth = round(Math.max(1, width / 400));
  if (view === 'upper' || view === 'lower') {
    const cx = width / 2;
    const cy = view === 'upper' ? height * 0.2 : height * 0.78;
    const direction = view === 'upper' ? 1 : -1;
    for (let i = 0; i < 14; i += 1) {
      const angle = Math.PI * (0.08 + (0.84 * i) / 13);
      const x = round(cx - Math.cos(angle) * width * 0.3);
      const y = round(cy + direction * Math.sin(angle) * height * 0.5);
      const size = round(width * (0.028 + 0.018 * Math.abs(Math.cos(angle))));
      parts.push(
        `<ellipse cx="${x}" cy="${y}" rx="${size}" ry="${round(size * 0.85)}" fill="${fill}" stroke="${stroke}" stroke-width="${strokeWidth}"/>`,
      );
    }
    return parts.join('');
  }
  const skew = view === 'left' ? -18 : view === 'right' ? 18 : 0;
  const shift = view === 'left' ? width * 0.08 : view === 'right' ? -width * 0.08 : 0;
  parts.push(`<g transform="translate(${round(shift)} 0) skewX(${skew})">`);
  for (const [row, top, scale] of [
    ['upper', height * 0.3, 1],
    ['lower', height * 0.52, 0.8],
  ]) {
    let x = width / 2;
    for (let i = 0; i < 7; i += 1) {
      const w = round(width * 0.058 * scale * (1 - i * 0.06));
      const h = round(height * 0.19 * scale * (1 - i * 0.05));
      const y = row === 'upper' ? round(top + i * height * 0.008) : round(top);
      for (const side of [1, -1]) {
        const left = side === 1 ? round(x) : round(width - x - w);
        parts.push(
          `<rect x="${left}" y="${y}" width="${w}" height="${h}" rx="${round(w * 0.3)}" fill="${fill}" stroke="${stroke}" stroke-width="${strokeWidth}"/>`,
        );
      }
      x += w + width * 0.004;
    }
  }
  parts.push('</g>');
  return parts.join('');
}

const scenes = {
  intraoral({ width, height, hue, view }) {
    // Linear rather than radial gradients: librsvg draws those far faster on large pictures.
    return `<defs><linearGradient id="mouth" x1="0" y1="0" x2="0" y2="1">
        <stop offset="0" stop-color="hsl(${hue}, 55%, 9%)"/><stop offset="0.5" stop-color="hsl(${hue}, 45%, 32%)"/><stop offset="1" stop-color="hsl(${hue}, 55%, 9%)"/>
      </linearGradient><linearGradient id="enamel" x1="0" y1="0" x2="0" y2="1">
        <stop offset="0" stop-color="#fffdf6"/><stop offset="1" stop-color="#e9dfc7"/>
      </linearGradient></defs>
      <rect width="100%" height="100%" fill="url(#mouth)"/>
      <ellipse cx="${width / 2}" cy="${height * 0.47}" rx="${width * 0.46}" ry="${height * 0.36}" fill="hsl(350, 55%, 62%)" fill-opacity="0.55"/>
      ${teeth(width, height, view, 'url(#enamel)', '#8d7f66')}`;
  },
  xray({ width, height, hue, view }) {
    const roots = [];
    const count = view === 'periapical' ? 2 : view === 'bitewing' ? 4 : 12;
    const span = view === 'panoramic' ? 0.8 : 0.7;
    const w = (width * span) / count;
    for (let i = 0; i < count; i += 1) {
      const x = round(width * (1 - span) * 0.5 + i * w + w * 0.12);
      const arch = view === 'panoramic' ? Math.abs(i - (count - 1) / 2) * height * 0.018 : 0;
      for (const [y, h] of [
        [height * 0.1 + arch, height * 0.36],
        [height * 0.52 - arch, height * 0.36],
      ]) {
        roots.push(
          `<rect x="${x}" y="${round(y)}" width="${round(w * 0.76)}" height="${round(h)}" rx="${round(w * 0.35)}" fill="url(#bone)" stroke="#f4f7f8" stroke-opacity="0.7" stroke-width="${round(Math.max(1, width / 500))}"/>`,
        );
      }
    }
    return `<defs><linearGradient id="glow" x1="0" y1="0" x2="1" y2="0">
        <stop offset="0" stop-color="#050607"/><stop offset="0.5" stop-color="hsl(${hue}, 8%, 30%)"/><stop offset="1" stop-color="#050607"/>
      </linearGradient><linearGradient id="bone" x1="0" y1="0" x2="0" y2="1">
        <stop offset="0" stop-color="#d9dee0"/><stop offset="0.5" stop-color="#8c9497"/><stop offset="1" stop-color="#c3c9cb"/>
      </linearGradient></defs>
      <rect width="100%" height="100%" fill="url(#glow)"/>${roots.join('')}`;
  },
  smile({ width, height, hue }) {
    const cx = width / 2;
    const cy = height * 0.55;
    const rx = width * 0.36;
    return `<defs><linearGradient id="skin" x1="0" y1="0" x2="0" y2="1">
        <stop offset="0" stop-color="hsl(${hue}, 35%, 80%)"/><stop offset="1" stop-color="hsl(${(hue + 20) % 360}, 40%, 62%)"/>
      </linearGradient></defs>
      <rect width="100%" height="100%" fill="url(#skin)"/>
      <path d="M ${round(cx - rx)} ${round(cy)} Q ${round(cx)} ${round(cy - height * 0.14)} ${round(cx + rx)} ${round(cy)} Q ${round(cx)} ${round(cy + height * 0.22)} ${round(cx - rx)} ${round(cy)} Z" fill="hsl(355, 50%, 48%)"/>
      <path d="M ${round(cx - rx * 0.82)} ${round(cy + height * 0.01)} Q ${round(cx)} ${round(cy - height * 0.06)} ${round(cx + rx * 0.82)} ${round(cy + height * 0.01)} Q ${round(cx)} ${round(cy + height * 0.12)} ${round(cx - rx * 0.82)} ${round(cy + height * 0.01)} Z" fill="#fbf7ea" stroke="#b9ab8c" stroke-width="${round(Math.max(1, width / 300))}"/>`;
  },
  shade({ width, height, hue }) {
    const shades = [
      ['A1', '#f3ead2'],
      ['A2', '#ecdcb6'],
      ['A3', '#e3cd9c'],
      ['B1', '#f5eed9'],
      ['B2', '#eadfbd'],
      ['C1', '#ddd6c1'],
      ['C2', '#cfc5a9'],
      ['D2', '#dacfb8'],
    ];
    const w = width / (shades.length + 1);
    const fontSize = round(Math.max(8, height / 10));
    const tabs = shades.map(([label, color], i) => {
      const x = round(w * 0.5 + i * w);
      return `<rect x="${x}" y="${round(height * 0.12)}" width="${round(w * 0.8)}" height="${round(height * 0.55)}" rx="${round(w * 0.25)}" fill="${color}" stroke="#776c55"/>
        <text x="${round(x + w * 0.4)}" y="${round(height * 0.67 + fontSize * 1.1)}" font-size="${fontSize}" text-anchor="middle" fill="#333">${label}</text>`;
    });
    return `<rect width="100%" height="100%" fill="hsl(${hue}, 25%, 90%)"/>${tabs.join('')}`;
  },
  scan({ width, height, hue }) {
    const rings = [];
    for (let i = 1; i <= 9; i += 1) {
      rings.push(
        `<ellipse cx="${round(width * (0.5 + 0.01 * i))}" cy="${round(height * (0.46 - 0.008 * i))}" rx="${round(width * 0.045 * i)}" ry="${round(height * 0.045 * i)}" fill="none" stroke="hsl(${(hue + i * 18) % 360}, 70%, ${40 + i * 5}%)" stroke-width="${round(Math.max(1.5, width / 180))}"/>`,
      );
    }
    return `<rect width="100%" height="100%" fill="hsl(${(hue + 200) % 360}, 45%, 14%)"/>${rings.join('')}
      <path d="M ${width / 2} 0 V ${height} M 0 ${round(height * 0.46)} H ${width}" stroke="#ffffff" stroke-opacity="0.35"/>`;
  },
};

/**
 * A picture: `scene` (intraoral, xray, smile, shade, scan), `view` for the scenes that have
 * several, `width`, `height`, `format` (jpeg or png), `hue`, `label`, and `fine` for the ruler
 * whose print only zooming makes readable.
 */
export async function drawPicture({ scene, view, width, height, format, hue, label, fine }) {
  const dark = scene !== 'smile' && scene !== 'shade';
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" font-family="DejaVu Sans, sans-serif">
    ${scenes[scene]({ width, height, hue, view })}
    ${fine ? ruler(width, height, dark ? '#f0f4f5' : '#1d2a30') : ''}
    ${caption(width, height, label, dark)}</svg>`;
  // Rendered whole to pixels first: encoding straight from the SVG makes libvips draw it again for
  // every strip of the output, several times slower on large pictures.
  const { data, info } = await sharp(Buffer.from(svg))
    .flatten({ background: '#ffffff' })
    .raw()
    .toBuffer({ resolveWithObject: true });
  const image = sharp(data, {
    raw: { width: info.width, height: info.height, channels: info.channels },
  });
  if (scene === 'xray') image.greyscale();
  return format === 'png'
    ? image.png({ compressionLevel: 6 }).toBuffer()
    : image.jpeg({ quality: 85, optimiseCoding: false }).toBuffer();
}

const pdfText = (text) => String(text).replace(/[\\()]/g, (c) => `\\${c}`);

/** A one-page PDF with a title and a few lines, with a correct cross-reference table. */
export function smallPdf(title, lines = []) {
  const text = [
    `BT /F1 20 Tf 72 720 Td (${pdfText(title)}) Tj ET`,
    ...lines.map((line, i) => `BT /F1 11 Tf 72 ${690 - i * 16} Td (${pdfText(line)}) Tj ET`),
  ].join('\n');
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${Buffer.byteLength(text, 'latin1')} >>\nstream\n${text}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let body = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((object, i) => {
    offsets.push(Buffer.byteLength(body, 'latin1'));
    body += `${i + 1} 0 obj\n${object}\nendobj\n`;
  });
  const xref = Buffer.byteLength(body, 'latin1');
  body += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) body += `${String(offset).padStart(10, '0')} 00000 n \n`;
  body += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(body, 'latin1');
}

/** A tetrahedron in ASCII STL. */
export function asciiStl(name) {
  const facets = [
    [0, 0, -1, [0, 0, 0], [0, 10, 0], [10, 0, 0]],
    [0, -1, 0, [0, 0, 0], [10, 0, 0], [0, 0, 10]],
    [-1, 0, 0, [0, 0, 0], [0, 0, 10], [0, 10, 0]],
    [0.577, 0.577, 0.577, [10, 0, 0], [0, 10, 0], [0, 0, 10]],
  ];
  const lines = [`solid ${name}`];
  for (const [x, y, z, ...vertices] of facets) {
    lines.push(`  facet normal ${x} ${y} ${z}`, '    outer loop');
    for (const v of vertices) lines.push(`      vertex ${v.join(' ')}`);
    lines.push('    endloop', '  endfacet');
  }
  lines.push(`endsolid ${name}`, '');
  return Buffer.from(lines.join('\n'));
}

/** A half-ring of a dental arch in binary STL: an 80-byte header, a count, 50 bytes a facet. */
export function binaryStl(segments = 48) {
  const points = [];
  for (let i = 0; i <= segments; i += 1) {
    const angle = (Math.PI * i) / segments;
    points.push([Math.cos(angle), Math.sin(angle)]);
  }
  const facets = [];
  const inner = 18;
  const outer = 26;
  const top = 9;
  for (let i = 0; i < segments; i += 1) {
    const [c0, s0] = points[i];
    const [c1, s1] = points[i + 1];
    const a = [c0 * inner, s0 * inner, top];
    const b = [c1 * inner, s1 * inner, top];
    const c = [c1 * outer, s1 * outer, top];
    const d = [c0 * outer, s0 * outer, top];
    facets.push([[0, 0, 1], a, c, b], [[0, 0, 1], a, d, c]);
    const a0 = [a[0], a[1], 0];
    const b0 = [b[0], b[1], 0];
    const c0b = [c[0], c[1], 0];
    const d0 = [d[0], d[1], 0];
    facets.push([[c0, s0, 0], d0, c0b, c], [[c0, s0, 0], d0, c, d]);
    facets.push([[-c0, -s0, 0], a0, b, b0], [[-c0, -s0, 0], a0, a, b]);
  }
  const bytes = Buffer.alloc(84 + facets.length * 50);
  bytes.write('Vantrell seed: lower arch scan', 0, 'latin1');
  bytes.writeUInt32LE(facets.length, 80);
  facets.forEach((facet, i) => {
    let offset = 84 + i * 50;
    for (const vector of facet) {
      for (const value of vector) {
        bytes.writeFloatLE(value, offset);
        offset += 4;
      }
    }
  });
  return bytes;
}
