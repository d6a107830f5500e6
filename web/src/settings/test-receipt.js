// The test receipt: long item names in Armenian, Russian and English, thin
// and thick rules, a boxed line and the emblem, so one print shows whether
// text, lines and images come out sharp at the paper's width.
import { EMBLEM_SVG } from '../brand.js';
import { escape } from '../page.js';
import { pageLanguage } from '../texts.js';

const STYLE = `*{box-sizing:border-box;margin:0;padding:0}
body{background:#fff;color:#000;font-family:'Courier New',Courier,monospace;font-size:19px;font-weight:600}
.head,.customer,.thanks{text-align:center}
.brand{font-size:26px;font-weight:900;letter-spacing:.06em}
.title{font-size:20px;font-weight:800;margin-top:3px}
.small{font-size:16px;margin-top:2px}
.box{border:2px solid #000;text-align:center;font-size:19px;font-weight:900;padding:4px;margin-top:6px}
.rule{border-top:1px dashed #000;margin:7px 0}
.solid{border-top:2px solid #000}
table{width:100%;table-layout:fixed;border-collapse:collapse}
.items td{font-size:17px;padding:3px 0;vertical-align:top;overflow-wrap:anywhere;word-wrap:break-word}
.mods{font-size:15px;font-weight:600}
.qty{width:48px;text-align:center;white-space:nowrap}
.price{width:120px;text-align:right;white-space:nowrap}
.totals td{font-size:19px;padding:2px 0}
.amount{width:150px;text-align:right;white-space:nowrap}
.grand td{font-size:26px;font-weight:900;padding-top:4px}
.thanks{font-size:16px;margin-top:12px}
.logo{display:block;width:150px;margin:10px auto 0}`;

const ITEMS = [
  ['Խորոված խոզի չալաղաջ լավաշով և կանաչիով', '+ Պանիր, Հանել սոխ', '2 ×', '7,800 ֏'],
  ['Шаурма куриная большая с картофелем фри и чесночным соусом', '+ Халапеньо', '1 ×', '2,900 ֏'],
  ['Classic cheeseburger with double beef patty', '', '3 ×', '10,500 ֏'],
  ['Тан / Թան / Tan 0.5', '', '4 ×', '1,600 ֏'],
];

const TOTALS = [
  ['Сумма / Գումար', '22,800 ֏'],
  ['Доставка / Delivery', '600 ֏'],
  ['Скидка / Discount', '\u22121,500 ֏'],
];

function itemRow([name, modifiers, quantity, price]) {
  const mods = modifiers ? `<div class="mods">${escape(modifiers)}</div>` : '';
  return `<tr><td>${escape(name)}${mods}</td><td class="qty">${escape(quantity)}</td>`
    + `<td class="price">${escape(price)}</td></tr>`;
}

function totalRow([label, amount]) {
  return `<tr><td>${escape(label)}</td><td class="amount">${escape(amount)}</td></tr>`;
}

function emblemDataUrl() {
  return `data:image/svg+xml;base64,${btoa(EMBLEM_SVG)}`;
}

// The HTML that print_receipt gets for the block of this kind ("receipt" or
// "kitchen"), in the page's language.
export function testReceipt(kind, locale, t) {
  const title = kind === 'kitchen' ? t.kitchenTest : t.testTitle;
  return `<!doctype html><html lang="${escape(pageLanguage(locale))}"><head><meta charset="utf-8">
<style>${STYLE}</style></head><body>
<div class="head"><div class="brand">ZAVO</div><div class="title">${escape(title)}</div>
<div class="small">№ 10482 · 29.11.2026 19:42</div></div>
<div class="box">${escape(t.testText)}</div>
<div class="rule"></div>
<div class="customer"><div><strong>Արամ Պետրոսյան / Арам Петросян</strong></div><div>+374 91 234567</div>
<div class="small">ул. Абовяна 12, кв. 34, подъезд 2, этаж 5</div></div>
<div class="rule"></div>
<table class="items">${ITEMS.map(itemRow).join('')}</table>
<div class="rule"></div>
<table class="totals">${TOTALS.map(totalRow).join('')}</table>
<div class="solid"></div>
<table class="grand"><tr><td>ԸՆԴԱՄԵՆԸ</td><td class="amount">21,900 ֏</td></tr></table>
<div class="thanks">Спасибо! Շնորհակալություն! Thank you!</div>
<img class="logo" src="${emblemDataUrl()}" alt="ZAVO">
</body></html>`;
}
